// The ONNX Runtime loader and session wrapper (see onnx_runtime.h).
#include "inference/onnx_runtime.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <utility>

#include <onnxruntime_c_api.h>

#include "core/settings.h"
#include "inference/ort_api.h"

namespace inference {

// Opens the ONNX Runtime library, checks its release and wraps its C calls in objects that release
// what they hold. load_runtime caches the outcome and hands out a Runtime with the function table
// and the environment; Session::open builds a session on it, and Session::run wraps the input
// tensors, runs the model and copies the outputs back. Statuses from calls that can fail go
// through take_error, where an empty string means success. A Runtime is not freed once loaded, so
// sessions can keep a bare pointer to its table.
class Runtime {
public:
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;  // kept for the life of the process, like the library
    std::string version;
};

const OrtApi* ort_api(const Runtime& runtime) { return runtime.api; }

namespace {

// Both values are plain globals without a lock. open_runtime reads them while it creates the
// environment, and pass_runtime_log reads the function again at each message, so set them before
// loading starts.
RuntimeLogFunction g_runtime_log = nullptr;
int g_runtime_log_severity = ORT_LOGGING_LEVEL_ERROR;

// Called by the runtime, not by this code. A null message is passed on as an empty string, so the
// receiver can read it without a check.
void pass_runtime_log(void*, OrtLoggingLevel severity, const char*, const char*, const char*, const char* message) {
    if (g_runtime_log != nullptr) g_runtime_log(static_cast<int>(severity), message != nullptr ? message : "");
}

// The runtime's message for a failed call, releasing the status; empty for success.
std::string take_error(const OrtApi* api, OrtStatus* status) {
    // A null status is the C API's sign of success. The message belongs to the status, so it is
    // copied into text before the status is released.
    if (status == nullptr) return {};
    std::string text = std::string("ONNX Runtime: ") + api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return text;
}

// The first dlerror call discards an older error, so the text read after a failure belongs to this
// dlopen. RTLD_NOW makes unresolved symbols fail here and not at some later call; RTLD_LOCAL keeps
// the library's symbols from resolving those of libraries loaded afterwards.
core::Result<Runtime*> open_runtime(const std::filesystem::path& library, std::uint32_t api_version) {
    ::dlerror();
    // Never closed: sessions and the environment live until the process ends.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return core::fail(std::string("ONNX Runtime could not be loaded: ") +
                          (why != nullptr ? why : library.string()));
    }
    using GetApiBase = const OrtApiBase* (*)();
    // The one symbol looked up by name; the other calls go through the table that GetApi returns.
    auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
    const OrtApiBase* base = get_base != nullptr ? get_base() : nullptr;
    if (base == nullptr) return core::fail("ONNX Runtime at " + library.string() + " has no OrtGetApiBase");
    const char* reported = base->GetVersionString();
    const std::string version = reported != nullptr ? reported : "";
    // The prefix ends in a dot, so "1.23.2" passes while "1.230.0" and "1.24.0" are refused.
    if (!version.starts_with(kOrtReleasePrefix)) {
        return core::fail("ONNX Runtime " + version + " is not a 1.23 release");
    }
    const OrtApi* api = base->GetApi(api_version);
    if (api == nullptr) {
        return core::fail("ONNX Runtime " + version + " does not offer API version " + std::to_string(api_version));
    }
    auto runtime = std::make_unique<Runtime>();
    runtime->api = api;
    runtime->version = version;
    // The logger is chosen once, when the environment is created. If creation fails, the
    // unique_ptr frees the Runtime object, while the library stays open.
    OrtStatus* created =
        g_runtime_log != nullptr
            ? api->CreateEnvWithCustomLogger(pass_runtime_log, nullptr, static_cast<OrtLoggingLevel>(g_runtime_log_severity),
                                             "dozezaviv", &runtime->env)
            : api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "dozezaviv", &runtime->env);
    if (std::string error = take_error(api, created); !error.empty()) {
        return core::fail(error);
    }
    // Ownership is given up on purpose: load_runtime keeps the bare pointer for the rest of the
    // process, and sessions depend on its table and environment staying valid.
    return runtime.release();
}

}  // namespace

void set_runtime_log(RuntimeLogFunction log, int least_severity) {
    g_runtime_log = log;
    g_runtime_log_severity = least_severity;
}

InferenceSettings InferenceSettings::from_environment() {
    InferenceSettings settings;
    const auto path = core::settings::text("DOZEZAVIV_ONNXRUNTIME_PATH");
    settings.library_path = path ? std::filesystem::path(*path) : library_beside_executable();
    settings.intra_op_threads =
        static_cast<int>(core::settings::whole_number("DOZEZAVIV_ONNX_INTRA_OP_THREADS", 0, 0, 256));
    return settings;
}

std::filesystem::path library_beside_executable() {
    std::error_code ec;
    // The link /proc/self/exe names the running executable, so /opt/app/viewer gives
    // /opt/app/lib/libonnxruntime.so.1. If it cannot be read, the path becomes
    // ./lib/libonnxruntime.so.1, relative to the working directory.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path(".") : exe.parent_path()) / "lib" / "libonnxruntime.so.1";
}

core::Result<Runtime*> load_runtime(const std::filesystem::path& library, std::uint32_t api_version) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::uint32_t>, core::Result<Runtime*>> loaded;
    // Held while the library is opened too, so threads that ask at the same time wait and then get
    // the one stored result.
    std::lock_guard lock(mutex);
    // The key is the path's text with the version: another spelling of the same path, or another
    // API version, is a separate entry and is opened on its own.
    const auto key = std::make_pair(library.string(), api_version);
    if (auto found = loaded.find(key); found != loaded.end()) return found->second;
    auto result = open_runtime(library, api_version);
    loaded.emplace(key, result);
    return result;
}

std::string runtime_version(const Runtime& runtime) { return runtime.version; }

// The shape is not compared with the data here; the caller keeps them in step, for example 6
// values for the shape {2, 3}.
Tensor Tensor::of_floats(std::vector<std::int64_t> shape, std::vector<float> data) {
    Tensor tensor;
    tensor.type = ElementType::float32;
    tensor.shape = std::move(shape);
    tensor.floats = std::move(data);
    return tensor;
}

Tensor Tensor::of_ints(std::vector<std::int64_t> shape, std::vector<std::int64_t> data) {
    Tensor tensor;
    tensor.type = ElementType::int64;
    tensor.shape = std::move(shape);
    tensor.ints = std::move(data);
    return tensor;
}

// Counts the stored values, not the product of the shape, and looks only at the vector that type
// selects.
std::size_t Tensor::element_count() const { return type == ElementType::float32 ? floats.size() : ints.size(); }

// Owns the session and the memory description, but not the table, which belongs to the Runtime.
// The handles start null, so an Impl abandoned halfway through Session::open releases just what
// was created.
struct Session::Impl {
    const OrtApi* api = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<std::optional<std::vector<std::int64_t>>> input_shapes;  // by input, in the model's order

    ~Impl() {
        if (memory != nullptr) api->ReleaseMemoryInfo(memory);
        if (session != nullptr) api->ReleaseSession(session);
    }
};

namespace {

// The names of a session's inputs or outputs, in the model's order.
std::string read_names(const OrtApi* api, OrtSession* session, bool inputs, std::vector<std::string>& names) {
    // The default allocator belongs to the runtime and is not released here.
    OrtAllocator* allocator = nullptr;
    if (auto e = take_error(api, api->GetAllocatorWithDefaultOptions(&allocator)); !e.empty()) return e;
    std::size_t count = 0;
    OrtStatus* status = inputs ? api->SessionGetInputCount(session, &count) : api->SessionGetOutputCount(session, &count);
    if (auto e = take_error(api, status); !e.empty()) return e;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        status = inputs ? api->SessionGetInputName(session, i, allocator, &name)
                        : api->SessionGetOutputName(session, i, allocator, &name);
        if (auto e = take_error(api, status); !e.empty()) return e;
        // The name is copied first, because the runtime's buffer is freed right after.
        names.emplace_back(name);
        // Freeing through the default allocator cannot fail in a way worth reporting.
        if (OrtStatus* freed = api->AllocatorFree(allocator, name)) api->ReleaseStatus(freed);
    }
    return {};
}

// The declared dimensions of each input (-1 where dynamic); nothing for an input that is not a tensor.
std::string read_input_shapes(const OrtApi* api, OrtSession* session, std::size_t count,
                              std::vector<std::optional<std::vector<std::int64_t>>>& shapes) {
    for (std::size_t i = 0; i < count; ++i) {
        OrtTypeInfo* type = nullptr;
        if (auto e = take_error(api, api->SessionGetInputTypeInfo(session, i, &type)); !e.empty()) return e;
        // Points into type and is not released separately, so the dimensions have to be read
        // before ReleaseTypeInfo.
        const OrtTensorTypeAndShapeInfo* tensor = nullptr;
        std::size_t dims = 0;
        std::optional<std::vector<std::int64_t>> shape;
        // A failure here does not fail the load: take_error still releases the status, its text is
        // dropped, and the input is recorded without a shape.
        if (take_error(api, api->CastTypeInfoToTensorInfo(type, &tensor)).empty() && tensor != nullptr &&
            take_error(api, api->GetDimensionsCount(tensor, &dims)).empty()) {
            std::vector<std::int64_t> values(dims);
            // A scalar gives an empty vector, which differs from no shape at all; input_rank
            // answers 0 for the first and nothing for the second.
            if (take_error(api, api->GetDimensions(tensor, values.data(), dims)).empty()) shape = std::move(values);
        }
        api->ReleaseTypeInfo(type);
        // One entry is pushed for each input, even without a shape, because input_shape uses the
        // same index for names and shapes.
        shapes.push_back(std::move(shape));
    }
    return {};
}

}  // namespace

core::Result<Session> Session::open(Runtime& runtime, const std::filesystem::path& model, int intra_op_threads) {
    return open(runtime, model, SessionOptions{.intra_op_threads = intra_op_threads});
}

core::Result<Session> Session::open(Runtime& runtime, const std::filesystem::path& model,
                                    const SessionOptions& settings) {
    const OrtApi* api = runtime.api;
    auto impl = std::make_unique<Impl>();
    impl->api = api;
    OrtSessionOptions* options = nullptr;
    if (auto e = take_error(api, api->CreateSessionOptions(&options)); !e.empty()) return core::fail(e);
    // From here on failures are collected in error instead of returned at once. Each step runs
    // only while error is empty, so the options are released on every path.
    std::string error = take_error(api, api->SetIntraOpNumThreads(options, settings.intra_op_threads));
    if (error.empty()) {
        error = take_error(api, api->SetSessionGraphOptimizationLevel(
                                    options, static_cast<GraphOptimizationLevel>(settings.optimization_level)));
    }
    if (error.empty() && !settings.cpu_arena) error = take_error(api, api->DisableCpuMemArena(options));
    if (error.empty()) error = take_error(api, api->CreateSession(runtime.env, model.c_str(), options, &impl->session));
    // Released whether or not the session was created; the session does not need the options
    // object afterwards.
    api->ReleaseSessionOptions(options);
    // Describes ordinary CPU memory; run uses it to tell the runtime where the callers' tensor
    // buffers lie.
    if (error.empty()) error = take_error(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &impl->memory));
    if (error.empty()) error = read_names(api, impl->session, true, impl->inputs);
    if (error.empty()) error = read_names(api, impl->session, false, impl->outputs);
    if (error.empty()) error = read_input_shapes(api, impl->session, impl->inputs.size(), impl->input_shapes);
    if (!error.empty()) return core::fail(error);
    return Session(std::move(impl));
}

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from Session has a null impl_, which the accessors and run dereference without a check,
// so it may only be destroyed or assigned to.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

const std::vector<std::string>& Session::input_names() const { return impl_->inputs; }
const std::vector<std::string>& Session::output_names() const { return impl_->outputs; }

std::optional<std::size_t> Session::input_rank(std::string_view name) const {
    const auto shape = input_shape(name);
    if (!shape) return std::nullopt;
    return shape->size();
}

std::optional<std::vector<std::int64_t>> Session::input_shape(std::string_view name) const {
    for (std::size_t i = 0; i < impl_->inputs.size(); ++i) {
        if (impl_->inputs[i] == name) return impl_->input_shapes[i];
    }
    return std::nullopt;
}

namespace {

// Releases the values of one run, inputs and outputs alike.
struct Values {
    const OrtApi* api;
    std::vector<OrtValue*> items;
    // Null entries are normal here: the output slots start null and stay so when a run fails
    // before filling them.
    ~Values() {
        for (OrtValue* value : items)
            if (value != nullptr) api->ReleaseValue(value);
    }
};

// Copies the values out, so the answer stays valid after the runtime's value is released.
core::Result<Tensor> read_tensor(const OrtApi* api, const OrtValue* value) {
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto e = take_error(api, api->GetTensorTypeAndShape(value, &info)); !e.empty()) return core::fail(e);
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t dims = 0;
    std::size_t count = 0;
    std::string error = take_error(api, api->GetTensorElementType(info, &type));
    if (error.empty()) error = take_error(api, api->GetDimensionsCount(info, &dims));
    Tensor tensor;
    tensor.shape.resize(dims);
    if (error.empty()) error = take_error(api, api->GetDimensions(info, tensor.shape.data(), dims));
    // The element count is the product of the dimensions: 6 for {2, 3}, and 1 for a scalar, whose
    // shape is empty.
    if (error.empty()) error = take_error(api, api->GetTensorShapeElementCount(info, &count));
    // Comes before the error check, so the info is released on success and failure alike.
    api->ReleaseTensorTypeAndShapeInfo(info);
    if (!error.empty()) return core::fail(error);
    void* data = nullptr;
    if (auto e = take_error(api, api->GetTensorMutableData(const_cast<OrtValue*>(value), &data)); !e.empty()) {
        return core::fail(e);
    }
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        const float* begin = static_cast<const float*>(data);
        tensor.type = ElementType::float32;
        tensor.floats.assign(begin, begin + count);
    } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
        const std::int64_t* begin = static_cast<const std::int64_t*>(data);
        tensor.type = ElementType::int64;
        tensor.ints.assign(begin, begin + count);
    } else {
        return core::fail("ONNX Runtime: output element type " + std::to_string(static_cast<int>(type)) +
                          " is not read");
    }
    return tensor;
}

}  // namespace

core::Result<std::vector<Tensor>> Session::run(const std::vector<NamedTensor>& inputs,
                                               const std::vector<std::string>& outputs) const {
    const OrtApi* api = impl_->api;
    // Declared before the loop, so a return partway through releases the input values made so far.
    Values input_values{api, {}};
    std::vector<const char*> input_names;
    for (const NamedTensor& input : inputs) {
        const Tensor& tensor = input.tensor;
        const bool floats = tensor.type == ElementType::float32;
        // The runtime's value wraps this buffer without copying it, so the caller's tensors must
        // stay alive and unchanged until Run returns. The const_cast is there because the C API
        // takes a non-const pointer.
        void* data = floats ? static_cast<void*>(const_cast<float*>(tensor.floats.data()))
                            : static_cast<void*>(const_cast<std::int64_t*>(tensor.ints.data()));
        const std::size_t bytes = floats ? tensor.floats.size() * sizeof(float) : tensor.ints.size() * sizeof(std::int64_t);
        OrtValue* value = nullptr;
        if (auto e = take_error(api, api->CreateTensorWithDataAsOrtValue(
                                         impl_->memory, data, bytes, tensor.shape.data(), tensor.shape.size(),
                                         floats ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT : ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                                         &value));
            !e.empty()) {
            return core::fail(e);
        }
        input_values.items.push_back(value);
        // The pointer refers to the caller's string; this holds because the loop binds each input
        // by reference and not to a copy.
        input_names.push_back(input.name.c_str());
    }
    std::vector<const char*> output_names;
    for (const std::string& name : outputs) output_names.push_back(name.c_str());
    // Null slots ask the runtime to allocate the outputs itself; output_values then releases them
    // when the function ends.
    Values output_values{api, std::vector<OrtValue*>(outputs.size(), nullptr)};
    if (auto e = take_error(api, api->Run(impl_->session, nullptr, input_names.data(), input_values.items.data(),
                                          input_values.items.size(), output_names.data(), output_names.size(),
                                          output_values.items.data()));
        !e.empty()) {
        return core::fail(e);
    }
    std::vector<Tensor> answers;
    for (const OrtValue* value : output_values.items) {
        auto tensor = read_tensor(api, value);
        // One unreadable output fails the whole run, and the tensors already read are dropped.
        if (!tensor) return core::fail(tensor.error());
        answers.push_back(std::move(*tensor));
    }
    return answers;
}

}  // namespace inference
