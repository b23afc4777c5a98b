/* A stand-in for the ONNX Runtime library that reports the release FAKE_VERSION and offers its C
   API only up to FAKE_API_LEVEL, so the loader's checks can be seen refusing it. */
#include <stddef.h>
#include <stdint.h>

typedef struct FakeApiBase {
    const void* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)(void);
} FakeApiBase;

static const int fake_table = 0;

static const void* fake_get_api(uint32_t version) { return version <= FAKE_API_LEVEL ? &fake_table : NULL; }
static const char* fake_version(void) { return FAKE_VERSION; }

static const FakeApiBase fake_base = {fake_get_api, fake_version};

__attribute__((visibility("default"))) const FakeApiBase* OrtGetApiBase(void) { return &fake_base; }
