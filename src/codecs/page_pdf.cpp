// qpdf and poppler behind the memory library's page PDFs: packing JPEG pages, slicing a page range
// out of a source PDF, and the plain text of a PDF.
#define POINTERHOLDER_TRANSITION 4
#include "codecs/codec_parts.h"

#include <cstdio>
#include <memory>
#include <optional>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace codecs {

namespace {

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", value);
    std::string out(text);
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// Lets qpdf's exceptions through, so both callers run it inside a try block and add their own
// failure text.
std::string written(QPDF& document) {
    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.setCompressStreams(true);
    // Streams keep their filters (a JPEG stays DCT); only uncompressed ones gain Flate.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    // The buffer exists only after write(), and getBuffer() hands over its ownership, hence the
    // unique_ptr. The bytes are copied out before it is freed.
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

// Each page becomes a layer, an image, a content stream and a page dictionary; the layers are
// entered in the document's root once the loop has collected them all.
core::Result<std::string> pack_pdf(const std::vector<PdfImagePage>& pages, std::string_view title) {
    try {
        QPDF document;
        document.emptyPDF();
        QPDFPageDocumentHelper helper(document);
        std::optional<QPDFObjectHandle> font;  // made at the first page that writes text
        // Each page draws in a layer of its own (an optional content group), "Page <n>".
        QPDFObjectHandle layers = QPDFObjectHandle::newArray();
        for (const PdfImagePage& page : pages) {
            QPDFObjectHandle layer = document.makeIndirectObject(QPDFObjectHandle::newDictionary());
            layer.replaceKey("/Type", QPDFObjectHandle::newName("/OCG"));
            // The layer is not in the array yet, so the count plus one is its page number: the
            // first page sees 0 and is named "Page 1".
            layer.replaceKey("/Name", QPDFObjectHandle::newUnicodeString("Page " + std::to_string(layers.getArrayNItems() + 1)));
            layers.appendItem(layer);
            QPDFObjectHandle image = QPDFObjectHandle::newStream(&document);
            // The data is already a JPEG, so the stream only declares the DCT filter and nothing
            // is encoded again.
            image.replaceStreamData(page.image.jpeg, QPDFObjectHandle::newName("/DCTDecode"),
                                    QPDFObjectHandle::newNull());
            QPDFObjectHandle image_dict = image.getDict();
            image_dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            image_dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            image_dict.replaceKey("/Width", QPDFObjectHandle::newInteger(page.image.width));
            image_dict.replaceKey("/Height", QPDFObjectHandle::newInteger(page.image.height));
            // Right only for JPEGs with three components, which is what page_jpeg makes.
            image_dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
            image_dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            image_dict.replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));

            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Im0", image);
            resources.replaceKey("/XObject", xobjects);
            QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
            // The content stream names its layer as /L0, and a viewer finds it through this entry.
            properties.replaceKey("/L0", layer);
            resources.replaceKey("/Properties", properties);
            if (!page.before_image.empty()) {
                if (!font) {
                    // An indirect object lets later pages refer to the same font instead of
                    // carrying their own copy.
                    font = document.makeIndirectObject(QPDFObjectHandle::parse(
                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
                }
                QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
                fonts.replaceKey("/F1", *font);
                resources.replaceKey("/Font", fonts);
            }
            // An image is drawn in the unit square, so the matrix stretches it over the page: 595
            // x 842 points gives "595 0 0 842 0 0 cm". The q and Q pair keeps that scale from
            // leaking out.
            const std::string draw = "q\n" + number(page.width_pt) + " 0 0 " + number(page.height_pt) +
                                     " 0 0 cm\n/Im0 Do\nQ\n";
            // What comes first is painted first, so the image covers before_image. That text runs
            // straight into the "q" operator and therefore has to end in white space.
            QPDFObjectHandle contents =
                QPDFObjectHandle::newStream(&document, "/OC /L0 BDC\n" + page.before_image + draw + "EMC\n");

            QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            dict.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + number(page.width_pt) + " " +
                                                                 number(page.height_pt) + "]"));
            dict.replaceKey("/Resources", resources);
            dict.replaceKey("/Contents", contents);
            // The false appends the page at the end, which keeps the order of `pages`.
            helper.addPage(QPDFPageObjectHelper(document.makeIndirectObject(dict)), false);
        }
        QPDFObjectHandle defaults = QPDFObjectHandle::newDictionary();
        defaults.replaceKey("/Order", layers);
        QPDFObjectHandle optional_content = QPDFObjectHandle::newDictionary();
        optional_content.replaceKey("/OCGs", layers);
        optional_content.replaceKey("/D", defaults);
        document.getRoot().replaceKey("/OCProperties", optional_content);
        QPDFObjectHandle info = document.makeIndirectObject(QPDFObjectHandle::newDictionary());
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(std::string(title)));
        document.getTrailer().replaceKey("/Info", info);
        return written(document);
    } catch (const std::exception& error) {
        return core::fail("Write PDF failed: " + std::string(error.what()));
    }
}

// The pages are counted, then removed, then the rest is written; each stage has its own try block
// so that the failure text fits the stage.
core::Result<SlicedPdf> slice_pdf(const std::filesystem::path& source, int first, int last, bool keep_all,
                                  std::string_view write_failure) {
    QPDF document;
    SlicedPdf out;
    try {
        document.setSuppressWarnings(true);
        document.processFile(source.c_str());
    } catch (const std::exception& error) {
        return core::fail("Load source PDF failed: " + std::string(error.what()));
    }
    try {
        QPDFPageDocumentHelper helper(document);
        std::vector<QPDFPageObjectHelper> pages = helper.getAllPages();
        out.total = static_cast<int>(pages.size());
        for (int number = 1; number <= out.total; ++number) {
            if (keep_all || (number >= first && number <= last)) ++out.kept;
        }
        // Returning here leaves `pdf` empty but `total` filled in. With 10 pages, a range of 8 to
        // 12 keeps 3, while 11 to 12 keeps none and ends here.
        if (out.kept == 0) return out;
        for (int number = 1; number <= out.total; ++number) {
            if (keep_all || (number >= first && number <= last)) continue;
            // The handles were collected beforehand, so removing one page does not shift the index
            // of the next.
            helper.removePage(pages[static_cast<std::size_t>(number - 1)]);
        }
    } catch (const std::exception& error) {
        return core::fail("Load source PDF failed: " + std::string(error.what()));
    }
    try {
        // The writer copies only what the trailer still reaches, so removed pages leave nothing.
        out.pdf = written(document);
    } catch (const std::exception& error) {
        // Nothing is put between the two texts, so write_failure has to bring its own separator.
        return core::fail(std::string(write_failure) + error.what());
    }
    return out;
}

core::Result<std::string> pdf_plain_text(const std::filesystem::path& pdf) {
    // A damaged PDF is an answer here (no text), not something to print.
    static const bool quiet = [] {
        // Replaces poppler's error output for the whole process, once, at the first call.
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf.string()));
    if (!document) return core::fail("the document could not be loaded");
    if (document->is_locked()) return core::fail("the document is encrypted");
    std::string text;
    for (int index = 0; index < document->pages(); ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) continue;
        const poppler::byte_array raw = page->text().to_utf8();
        text.append(raw.begin(), raw.end());
        // A page that opens but has no text still adds its line break; one that cannot be opened
        // adds nothing.
        text += '\n';
    }
    return text;
}

}  // namespace codecs
