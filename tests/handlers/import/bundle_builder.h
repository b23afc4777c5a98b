// Building the bundles and archives the import tests feed in: a zip archive written with libzip
// from a list of entries (files, folder entries, and Unix link or device entries), and a bundle
// file, which is that archive encrypted with the real large-file cipher and key.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "secure_store/large_file_cipher.h"

namespace bundle_test {

struct ZipEntry {
    std::string name;     // a name ending in "/" is a folder entry
    std::string content;  // the bytes, or a link's target
    mode_t kind = S_IFREG;
};

inline ZipEntry folder(std::string name) { return {std::move(name), "", S_IFDIR}; }
inline ZipEntry file(std::string name, std::string content) { return {std::move(name), std::move(content), S_IFREG}; }
inline ZipEntry link(std::string name, std::string target) { return {std::move(name), std::move(target), S_IFLNK}; }

// Writes the entries, in order, as a zip archive at `path`.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr) << code;
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = -1;
        if (entry.kind == S_IFDIR) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            ASSERT_NE(source, nullptr);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) zip_source_free(source);
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        const auto mode = static_cast<zip_uint32_t>(entry.kind | 0644);
        ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                   mode << 16),
                  0);
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Writes the entries as a bundle file at `path`: the archive encrypted with the large-file key.
inline void write_bundle(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    const std::filesystem::path archive = path.string() + ".plain.zip";
    write_zip(archive, entries);
    const auto key = secure_store::decode_large_file_key();
    const auto nonce = secure_store::decode_large_file_nonce();
    ASSERT_TRUE(key && nonce);
    const auto sealed = secure_store::encrypt_large_file(archive, path, *key, *nonce);
    ASSERT_TRUE(sealed) << sealed.error();
    std::filesystem::remove(archive);
}

// The files and folders below `folder`, as sorted relative paths (nothing when it is missing).
inline std::vector<std::string> tree_of(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().lexically_relative(folder).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace bundle_test
