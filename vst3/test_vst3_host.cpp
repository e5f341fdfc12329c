// SPDX-License-Identifier: Zlib
// A VST3 host of the project's own, doing what every host does: load the
// module from its bundle, call its entry, read the factory, create the
// component, initialize it with a host context, set the bus arrangements,
// set up processing, activate, process, save and restore state, deactivate,
// terminate and unload. Every output sample is compared with the committed
// vector output, natively and (the same source built for Windows) with the
// Windows bundle under Wine.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fp_environment.h"
#include "fp_test_environments.h"
#include "mix_block.h"
#include "vector_file.h"
#include "vst3_encoder.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Steinberg::Vst {
DEF_CLASS_IID(IComponent)
DEF_CLASS_IID(IAudioProcessor)
DEF_CLASS_IID(IEditController)
DEF_CLASS_IID(IHostApplication)
} // namespace Steinberg::Vst

namespace {

// Index of the first element where the two differ (bit for bit), or their
// common size.
std::size_t first_difference(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && std::memcmp(&a[i], &b[i], sizeof a[i]) == 0)
        ++i;
    return i;
}

// --- What the host hands the plug-in ----------------------------------------

// The host context initialize receives.
class HostApplication final : public IHostApplication {
  public:
    tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
        QUERY_INTERFACE(interface_id, obj, FUnknown::iid, IHostApplication)
        QUERY_INTERFACE(interface_id, obj, IHostApplication::iid, IHostApplication)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API getName(String128 name) override {
        const char text[] = "zavostrel test host";
        for (std::size_t i = 0; i < sizeof text; ++i)
            name[i] = static_cast<TChar>(text[i]);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override {
        *obj = nullptr;
        return kResultFalse;
    }
};

// A stream in memory, for getState and setState.
class MemoryStream final : public IBStream {
  public:
    std::vector<unsigned char> bytes;
    std::size_t at = 0;

    tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
        QUERY_INTERFACE(interface_id, obj, FUnknown::iid, IBStream)
        QUERY_INTERFACE(interface_id, obj, IBStream::iid, IBStream)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read(void* buffer, int32 count, int32* done) override {
        const std::size_t n = std::min(bytes.size() - at, static_cast<std::size_t>(count));
        if (n > 0)
            std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        if (done != nullptr)
            *done = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 count, int32* done) override {
        if (bytes.size() < at + count)
            bytes.resize(at + count);
        std::memcpy(bytes.data() + at, buffer, count);
        at += count;
        if (done != nullptr)
            *done = count;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? at : bytes.size();
        at = static_cast<std::size_t>(base + pos);
        if (result != nullptr)
            *result = static_cast<int64>(at);
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override {
        *pos = static_cast<int64>(at);
        return kResultOk;
    }
};

// The changes of one block: the bypass switch's points, if any.
class BypassChanges final : public IParameterChanges, public IParamValueQueue {
  public:
    struct POINT {
        int32 offset;
        ParamValue value;
    };
    std::vector<POINT> points;

    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return points.empty() ? 0 : 1; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
        return index == 0 && !points.empty() ? this : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override {
        return nullptr;
    }
    ParamID PLUGIN_API getParameterId() override { return VST3_PARAM_BYPASS; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        offset = points[index].offset;
        value = points[index].value;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
};

HostApplication host_context;

// --- The module ---------------------------------------------------------------

using FACTORY_ENTRY = IPluginFactory*(PLUGIN_API*)();

std::string bundle_path() {
    const char* chosen = std::getenv("ZAV_TEST_VST3_BUNDLE");
    return chosen != nullptr && *chosen != '\0' ? chosen : ZAV_VST3_BUNDLE;
}

#ifdef _WIN32
void* open_module(const std::string& bundle, std::string& error) {
    std::string path = bundle + "/" ZAV_VST3_BINARY;
    std::replace(path.begin(), path.end(), '/', '\\');
    void* module = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (module == nullptr)
        error = path + ": LoadLibrary error " + std::to_string(GetLastError());
    return module;
}
void* entry(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
bool call_module_entry(void* module) {
    auto init = reinterpret_cast<bool (*)()>(entry(module, "InitDll"));
    return init != nullptr && init();
}
bool call_module_exit(void* module) {
    auto exit = reinterpret_cast<bool (*)()>(entry(module, "ExitDll"));
    return exit != nullptr && exit();
}
void close_module(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}
#else
void* open_module(const std::string& bundle, std::string& error) {
    const std::string path = bundle + "/" ZAV_VST3_BINARY;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        error = dlerror();
    return module;
}
void* entry(void* module, const char* name) {
    return dlsym(module, name);
}
bool call_module_entry(void* module) {
    auto init = reinterpret_cast<bool (*)(void*)>(entry(module, "ModuleEntry"));
    return init != nullptr && init(module);
}
bool call_module_exit(void* module) {
    auto exit = reinterpret_cast<bool (*)()>(entry(module, "ModuleExit"));
    return exit != nullptr && exit();
}
void close_module(void* module) {
    dlclose(module);
}
#endif

// The module, loaded and entered once; its factory and the vector input.
struct MODULE {
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    TUID cid = {};
    std::vector<float> planes[STREAM_CHANNELS];
    std::vector<std::int16_t> committed; // vectors/mix_output.raw, interleaved
    std::vector<float> left, right;      // the encoder's float results for the planes
};

class Vst3Host : public testing::Test {
  protected:
    // The shared state, built by the first test that runs. A failure there
    // fails that test (gtest would only skip the tests of a failed
    // SetUpTestSuite, and ctest count them as passed).
    void SetUp() override {
        if (!ready) {
            prepare();
            ready = !HasFailure();
        }
        ASSERT_TRUE(ready);
    }

    static void prepare() {
        std::string error;
        module.handle = open_module(bundle_path(), error);
        ASSERT_NE(module.handle, nullptr) << error;
        ASSERT_TRUE(call_module_entry(module.handle));
        auto get_factory =
            reinterpret_cast<FACTORY_ENTRY>(entry(module.handle, "GetPluginFactory"));
        ASSERT_NE(get_factory, nullptr);
        module.factory = get_factory();
        ASSERT_NE(module.factory, nullptr);
        ASSERT_EQ(module.factory->countClasses(), 1);
        PClassInfo info;
        ASSERT_EQ(module.factory->getClassInfo(0, &info), kResultOk);
        std::memcpy(module.cid, info.cid, sizeof(TUID));

        // The vector input as float planes (x = s * 2^-26, exact in single),
        // and the frame loop's float results for the mix samples they stand
        // for, straight through encode_frame.
        const std::vector<std::int32_t> input =
            read_vector_file<std::int32_t>("mix_input.raw", VECTOR_FRAMES * STREAM_CHANNELS);
        ASSERT_FALSE(input.empty());
        module.committed = read_vector_file<std::int16_t>("mix_output.raw", 2 * VECTOR_FRAMES);
        ASSERT_FALSE(module.committed.empty());
        std::vector<std::int32_t> split[4];
        split[0].resize(2 * VECTOR_FRAMES);
        split[1].resize(2 * VECTOR_FRAMES);
        split[2].resize(2 * VECTOR_FRAMES);
        split[3].resize(VECTOR_FRAMES);
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            module.planes[c].resize(VECTOR_FRAMES);
        for (std::int64_t i = 0; i < VECTOR_FRAMES; ++i)
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                module.planes[c][i] = static_cast<float>(input[STREAM_CHANNELS * i + c]) * 0x1p-26f;
        split_stream(input.data(), static_cast<std::int32_t>(VECTOR_FRAMES), split[0].data(),
                     split[1].data(), split[2].data(), split[3].data());
        module.left.resize(VECTOR_FRAMES);
        module.right.resize(VECTOR_FRAMES);
        ENCODER_INSTANCE reference;
        init_instance(reference);
        {
            ENCODER_FP_SCOPE fp;
            encode_mix_block_float_reference(
                reference.context,
                {split[0].data(), split[1].data(), split[2].data(), split[3].data()},
                static_cast<std::int32_t>(VECTOR_FRAMES), module.left.data(), module.right.data());
        }
    }

    static void TearDownTestSuite() {
        if (module.handle != nullptr) {
            EXPECT_TRUE(call_module_exit(module.handle));
            close_module(module.handle);
        }
    }

    // One created and initialized plug-in with its three interfaces.
    struct PLUGIN {
        IComponent* component = nullptr;
        IAudioProcessor* processor = nullptr;
        IEditController* controller = nullptr;
    };

    static PLUGIN create() {
        PLUGIN p;
        void* obj = nullptr;
        EXPECT_EQ(module.factory->createInstance(module.cid, IComponent::iid, &obj), kResultOk);
        p.component = static_cast<IComponent*>(obj);
        if (p.component == nullptr)
            return p;
        EXPECT_EQ(p.component->initialize(&host_context), kResultOk);
        EXPECT_EQ(p.component->queryInterface(IAudioProcessor::iid, &obj), kResultOk);
        p.processor = static_cast<IAudioProcessor*>(obj);
        // No separate controller class: the component is its own.
        TUID controller_cid;
        EXPECT_NE(p.component->getControllerClassId(controller_cid), kResultOk);
        EXPECT_EQ(p.component->queryInterface(IEditController::iid, &obj), kResultOk);
        p.controller = static_cast<IEditController*>(obj);
        return p;
    }

    // create, the arrangements, setupProcessing and activation, as a host
    // prepares a plug-in for playback.
    static PLUGIN start(double rate = 48000.0, std::int32_t max_block = 4096) {
        PLUGIN p = create();
        SpeakerArrangement in = SpeakerArr::k61Cine, out = SpeakerArr::kStereo;
        EXPECT_EQ(p.processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
        ProcessSetup setup{kRealtime, kSample32, max_block, rate};
        EXPECT_EQ(p.processor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(p.component->activateBus(kAudio, kInput, 0, true), kResultTrue);
        EXPECT_EQ(p.component->activateBus(kAudio, kOutput, 0, true), kResultTrue);
        EXPECT_EQ(p.component->setActive(true), kResultOk);
        EXPECT_EQ(p.processor->setProcessing(true), kResultOk);
        return p;
    }

    static void stop(PLUGIN& p) {
        EXPECT_EQ(p.processor->setProcessing(false), kResultOk);
        EXPECT_EQ(p.component->setActive(false), kResultOk);
        EXPECT_EQ(p.component->terminate(), kResultOk);
        p.controller->release();
        p.processor->release();
        EXPECT_EQ(p.component->release(), 0u);
    }

    // One process call over frames [first, first + count) of the planes into
    // left and right (the same frames), with the given bypass points.
    // in_place: the outputs are the front pair's own buffers, as a host that
    // processes in place gives them.
    static tresult process(PLUGIN& p, std::vector<float> planes[STREAM_CHANNELS],
                           std::int64_t first, std::int32_t count, std::vector<float>& left,
                           std::vector<float>& right, BypassChanges* changes = nullptr,
                           std::uint64_t* silence = nullptr) {
        float* in[STREAM_CHANNELS];
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            in[c] = planes[c].data() + first;
        float* out[2] = {left.data() + first, right.data() + first};
        AudioBusBuffers input, output;
        input.numChannels = STREAM_CHANNELS;
        input.channelBuffers32 = in;
        output.numChannels = 2;
        output.channelBuffers32 = out;
        output.silenceFlags = 0x5A5A;
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = count;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputParameterChanges = changes;
        const tresult result = p.processor->process(data);
        if (silence != nullptr)
            *silence = output.silenceFlags;
        return result;
    }

    static inline MODULE module;
    static inline bool ready = false;
};

std::string utf16_to_ascii(const TChar* text) {
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

TEST_F(Vst3Host, FactoryAndModuleInfoDescribeOneSpatialEffect) {
    PFactoryInfo factory_info;
    ASSERT_EQ(module.factory->getFactoryInfo(&factory_info), kResultOk);
    EXPECT_STREQ(factory_info.vendor, "zavostrel");
    EXPECT_NE(factory_info.flags & PFactoryInfo::kUnicode, 0);
    FUnknown* unknown = module.factory;
    void* obj = nullptr;
    ASSERT_EQ(unknown->queryInterface(IPluginFactory2::iid, &obj), kResultOk);
    PClassInfo2 info;
    ASSERT_EQ(static_cast<IPluginFactory2*>(obj)->getClassInfo2(0, &info), kResultOk);
    EXPECT_STREQ(info.category, kVstAudioEffectClass);
    EXPECT_STREQ(info.name, "Ostrel Halvane 6.1 Matrix Filter");
    EXPECT_STREQ(info.subCategories, "Fx|Spatial");
    EXPECT_STREQ(info.version, ZAV_VERSION);
    PClassInfo first;
    EXPECT_EQ(module.factory->getClassInfo(1, &first), kInvalidArgument);

    // moduleinfo.json names the same class: its identifier,
    // name, version, sub-categories and SDK version.
    std::FILE* file =
        std::fopen((bundle_path() + "/Contents/Resources/moduleinfo.json").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string json(1 << 16, '\0');
    json.resize(std::fread(json.data(), 1, json.size(), file));
    std::fclose(file);
    // (The identifier's text is its four words, whatever the byte order of
    // the TUID on the system.)
    char cid[33];
    FUID::fromTUID(info.cid).toString(cid);
    for (const std::string& field :
         {"\"CID\": \"" + std::string(cid) + "\"", "\"Name\": \"" + std::string(info.name) + "\"",
          "\"Version\": \"" + std::string(info.version) + "\"",
          "\"SDKVersion\": \"" + std::string(info.sdkVersion) + "\"",
          std::string("\"Sub Categories\": [\n        \"Fx\",\n        \"Spatial\"\n      ]"),
          std::string("\"Category\": \"Audio Module Class\"")})
        EXPECT_NE(json.find(field), std::string::npos) << field;

    // Another class identifier creates nothing.
    TUID other = {};
    EXPECT_NE(module.factory->createInstance(other, IComponent::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
}

TEST_F(Vst3Host, OffersOneCineBusInAndStereoOutAndRefusesOthers) {
    PLUGIN p = create();
    EXPECT_EQ(p.component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(p.component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(p.component->getBusCount(kEvent, kInput), 0);
    BusInfo bus;
    ASSERT_EQ(p.component->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 7);
    EXPECT_EQ(bus.busType, kMain);
    ASSERT_EQ(p.component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_NE(p.component->getBusInfo(kAudio, kInput, 1, bus), kResultOk);
    SpeakerArrangement arrangement = 0;
    ASSERT_EQ(p.processor->getBusArrangement(kInput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::k61Cine);
    ASSERT_EQ(p.processor->getBusArrangement(kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo);

    struct CASE {
        const char* name;
        std::vector<SpeakerArrangement> in, out;
        tresult result;
    } cases[] = {
        {"6.1 Cine to stereo", {SpeakerArr::k61Cine}, {SpeakerArr::kStereo}, kResultTrue},
        {"6.1 Music", {SpeakerArr::k61Music}, {SpeakerArr::kStereo}, kResultFalse},
        {"5.1", {SpeakerArr::k51}, {SpeakerArr::kStereo}, kResultFalse},
        {"7.1", {SpeakerArr::k71Cine}, {SpeakerArr::kStereo}, kResultFalse},
        {"mono out", {SpeakerArr::k61Cine}, {SpeakerArr::kMono}, kResultFalse},
        {"two inputs",
         {SpeakerArr::k61Cine, SpeakerArr::kStereo},
         {SpeakerArr::kStereo},
         kResultFalse},
        {"no output", {SpeakerArr::k61Cine}, {}, kResultFalse},
    };
    for (CASE& c : cases)
        EXPECT_EQ(p.processor->setBusArrangements(c.in.data(), static_cast<int32>(c.in.size()),
                                                  c.out.data(), static_cast<int32>(c.out.size())),
                  c.result)
            << c.name;

    EXPECT_EQ(p.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(p.processor->canProcessSampleSize(kSample64), kResultFalse);
    ProcessSetup setup{kRealtime, kSample64, 512, 48000.0};
    EXPECT_NE(p.processor->setupProcessing(setup), kResultOk);
    EXPECT_EQ(p.processor->getLatencySamples(), 0u);
    EXPECT_EQ(p.processor->getTailSamples(), kNoTail);

    // The one parameter: the bypass switch, as hosts look for it.
    ASSERT_EQ(p.controller->getParameterCount(), 1);
    ParameterInfo param;
    ASSERT_EQ(p.controller->getParameterInfo(0, param), kResultOk);
    EXPECT_EQ(param.id, VST3_PARAM_BYPASS);
    EXPECT_EQ(param.stepCount, 1);
    EXPECT_EQ(param.defaultNormalizedValue, 0.0);
    EXPECT_NE(param.flags & ParameterInfo::kIsBypass, 0);
    EXPECT_NE(param.flags & ParameterInfo::kCanAutomate, 0);
    EXPECT_EQ(utf16_to_ascii(param.title), "Bypass");
    String128 text;
    ASSERT_EQ(p.controller->getParamStringByValue(VST3_PARAM_BYPASS, 1.0, text), kResultOk);
    ParamValue value = 0.5;
    ASSERT_EQ(p.controller->getParamValueByString(VST3_PARAM_BYPASS, text, value), kResultOk);
    EXPECT_EQ(value, 1.0);
    // No editor.
    EXPECT_EQ(p.controller->createView(ViewType::kEditor), nullptr);
    stop(p);
}

// Processing in random block sizes, 0 frames among them, gives the encoder's
// float results, which round to the committed vector output; the silence
// flags say which outputs are all zero.
TEST_F(Vst3Host, ProcessesTheVectorAtRandomBlockSizes) {
    PLUGIN p = start();
    std::vector<float> left(VECTOR_FRAMES), right(VECTOR_FRAMES);
    std::mt19937 random(20270103);
    std::uniform_int_distribution<std::int32_t> size(0, 4096);
    int zero_blocks = 0;
    for (std::int64_t done = 0; done < VECTOR_FRAMES;) {
        std::int32_t n = random() % 8 == 0 ? 0 : size(random);
        n = static_cast<std::int32_t>(std::min<std::int64_t>(n, VECTOR_FRAMES - done));
        zero_blocks += n == 0;
        std::uint64_t silence = 0;
        ASSERT_EQ(process(p, module.planes, done, n, left, right, nullptr, &silence), kResultOk);
        if (n > 0) {
            const bool left_zero = std::all_of(left.begin() + done, left.begin() + done + n,
                                               [](float x) { return x == 0.0f; });
            const bool right_zero = std::all_of(right.begin() + done, right.begin() + done + n,
                                                [](float x) { return x == 0.0f; });
            EXPECT_EQ(silence, (left_zero ? 1u : 0u) | (right_zero ? 2u : 0u)) << done;
        }
        done += n;
    }
    EXPECT_GT(zero_blocks, 0);
    stop(p);
    EXPECT_EQ(first_difference(left, module.left), left.size());
    EXPECT_EQ(first_difference(right, module.right), right.size());
    std::size_t rounded_equal = 0;
    while (rounded_equal < left.size() &&
           output_sample(left[rounded_equal]) == module.committed[2 * rounded_equal] &&
           output_sample(right[rounded_equal]) == module.committed[2 * rounded_equal + 1])
        ++rounded_equal;
    EXPECT_EQ(rounded_equal, left.size()) << "first frame differing from mix_output.raw";
}

// The bypass switch changed at sample offsets inside blocks: from each
// change on, the outputs are the front left and right inputs unchanged
// (bypassed) or the stream that never stopped encoding. In place, as many
// hosts process, too: the outputs written over the front pair's buffers.
TEST_F(Vst3Host, BypassTakesEffectAtItsSampleAndTheStreamRunsOn) {
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "separate buffers");
        std::vector<float> planes[STREAM_CHANNELS];
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            planes[c] = module.planes[c];
        std::vector<float> separate_left(VECTOR_FRAMES), separate_right(VECTOR_FRAMES);
        std::vector<float>& left = in_place ? planes[STREAM_FRONT_LEFT] : separate_left;
        std::vector<float>& right = in_place ? planes[STREAM_FRONT_RIGHT] : separate_right;
        std::vector<bool> bypassed(VECTOR_FRAMES);
        PLUGIN p = start();
        std::mt19937 random(in_place ? 7 : 11);
        bool state = false;
        for (std::int64_t done = 0; done < VECTOR_FRAMES;) {
            const std::int32_t n = static_cast<std::int32_t>(
                std::min<std::int64_t>(1 + random() % 3000, VECTOR_FRAMES - done));
            // Up to three changes at increasing offsets (one may repeat the
            // state, one may sit at the block's first sample).
            BypassChanges changes;
            std::int32_t offset = 0;
            for (int k = static_cast<int>(random() % 4); k > 0; --k) {
                offset += static_cast<std::int32_t>(random() % (n / 2 + 1));
                if (offset >= n)
                    break;
                const ParamValue value =
                    random() % 3 == 0 ? (state ? 1.0 : 0.0) : (state ? 0.0 : 1.0);
                changes.points.push_back({offset, value});
            }
            std::int32_t next = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                while (next < static_cast<std::int32_t>(changes.points.size()) &&
                       changes.points[next].offset == i)
                    state = changes.points[next++].value >= 0.5;
                bypassed[done + i] = state;
            }
            ASSERT_EQ(process(p, planes, done, n, left, right, &changes), kResultOk);
            done += n;
        }
        stop(p);
        std::int64_t wrong = 0, count = 0;
        for (std::int64_t i = 0; i < VECTOR_FRAMES; ++i) {
            const float want_left =
                bypassed[i] ? module.planes[STREAM_FRONT_LEFT][i] : module.left[i];
            const float want_right =
                bypassed[i] ? module.planes[STREAM_FRONT_RIGHT][i] : module.right[i];
            wrong += std::memcmp(&left[i], &want_left, 4) != 0 ||
                     std::memcmp(&right[i], &want_right, 4) != 0;
            count += bypassed[i];
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(count, VECTOR_FRAMES / 5);
        EXPECT_LT(count, VECTOR_FRAMES * 4 / 5);
    }
}

// A bypassed plug-in passes silence as exact silence and flags it; a block of
// 0 frames carries a change of the switch all the same.
TEST_F(Vst3Host, ZeroFrameBlocksCarryTheSwitchAndSilenceIsFlagged) {
    PLUGIN p = start();
    std::vector<float> zeros[STREAM_CHANNELS];
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        zeros[c] = c == STREAM_FRONT_LEFT || c == STREAM_FRONT_RIGHT
                       ? std::vector<float>(512, 0.0f)
                       : std::vector<float>(512, 0.25f);
    std::vector<float> left(512, 1.0f), right(512, 1.0f);
    BypassChanges on;
    on.points.push_back({0, 1.0});
    ASSERT_EQ(process(p, zeros, 0, 0, left, right, &on), kResultOk);
    std::uint64_t silence = 0;
    ASSERT_EQ(process(p, zeros, 0, 512, left, right, nullptr, &silence), kResultOk);
    EXPECT_EQ(silence, 3u);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float x) { return x == 0.0f; }));
    // Switched off, the other channels come through the encoder.
    BypassChanges off;
    off.points.push_back({0, 0.0});
    ASSERT_EQ(process(p, zeros, 0, 512, left, right, &off, &silence), kResultOk);
    EXPECT_EQ(silence, 0u);
    // A block with any other layout of buffers is refused.
    std::vector<float> dummy(512);
    AudioBusBuffers input, output;
    float* in[6];
    for (float*& x : in)
        x = dummy.data();
    float* out[2] = {left.data(), right.data()};
    input.numChannels = 6;
    input.channelBuffers32 = in;
    output.numChannels = 2;
    output.channelBuffers32 = out;
    ProcessData data;
    data.numSamples = 512;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    EXPECT_NE(p.processor->process(data), kResultOk);
    stop(p);
}

// getState and setState: a second instance given the first one's state is
// bypassed as the first was, and says so through its controller; bytes that
// are not such a state are refused and change nothing.
TEST_F(Vst3Host, StateRoundTrip) {
    PLUGIN a = start();
    std::vector<float> left(VECTOR_FRAMES), right(VECTOR_FRAMES);
    BypassChanges on;
    on.points.push_back({100, 1.0});
    ASSERT_EQ(process(a, module.planes, 0, 1000, left, right, &on), kResultOk);
    MemoryStream saved;
    ASSERT_EQ(a.component->getState(&saved), kResultOk);
    EXPECT_EQ(saved.bytes.size(), static_cast<std::size_t>(VST3_STATE_SIZE));
    stop(a);

    PLUGIN b = create();
    EXPECT_EQ(b.controller->getParamNormalized(VST3_PARAM_BYPASS), 0.0);
    saved.at = 0;
    ASSERT_EQ(b.component->setState(&saved), kResultOk);
    saved.at = 0;
    ASSERT_EQ(b.controller->setComponentState(&saved), kResultOk);
    EXPECT_EQ(b.controller->getParamNormalized(VST3_PARAM_BYPASS), 1.0);
    MemoryStream again;
    ASSERT_EQ(b.component->getState(&again), kResultOk);
    EXPECT_EQ(again.bytes, saved.bytes);

    const std::vector<unsigned char> bad[] = {
        {},
        std::vector<unsigned char>(saved.bytes.begin(), saved.bytes.end() - 1),
        [&] {
            auto v = saved.bytes;
            v.push_back(0);
            return v;
        }(),
        [&] {
            auto v = saved.bytes;
            v[0] = 'X';
            return v;
        }(),
        [&] {
            auto v = saved.bytes;
            v[4] = 2;
            return v;
        }(),
        [&] {
            auto v = saved.bytes;
            v[8] = 2;
            return v;
        }(),
    };
    for (const std::vector<unsigned char>& bytes : bad) {
        MemoryStream stream;
        stream.bytes = bytes;
        EXPECT_EQ(b.component->setState(&stream), kResultFalse) << bytes.size();
    }
    EXPECT_EQ(b.component->setState(nullptr), kResultFalse);

    // Started after the restore: bypassed from its first sample.
    SpeakerArrangement in = SpeakerArr::k61Cine, out = SpeakerArr::kStereo;
    ASSERT_EQ(b.processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
    ASSERT_EQ(b.component->setActive(true), kResultOk);
    ASSERT_EQ(process(b, module.planes, 0, 1000, left, right), kResultOk);
    EXPECT_EQ(first_difference(std::vector<float>(left.begin(), left.begin() + 1000),
                               std::vector<float>(module.planes[STREAM_FRONT_LEFT].begin(),
                                                  module.planes[STREAM_FRONT_LEFT].begin() + 1000)),
              1000u);
    stop(b);
}

// (At another sample rate too: the plug-in does not read it.)
TEST_F(Vst3Host, SetActiveStartsTheStreamAfresh) {
    PLUGIN p = start(96000.0);
    std::vector<float> left(VECTOR_FRAMES), right(VECTOR_FRAMES);
    for (std::int64_t done = 0; done < 30000; done += 1000)
        ASSERT_EQ(process(p, module.planes, done, 1000, left, right), kResultOk);
    ASSERT_EQ(p.processor->setProcessing(false), kResultOk);
    ASSERT_EQ(p.component->setActive(false), kResultOk);
    ASSERT_EQ(p.component->setActive(true), kResultOk);
    ASSERT_EQ(p.processor->setProcessing(true), kResultOk);
    for (std::int64_t done = 0; done < VECTOR_FRAMES; done += 4000)
        ASSERT_EQ(process(p, module.planes, done, 4000, left, right), kResultOk);
    stop(p);
    EXPECT_EQ(first_difference(left, module.left), left.size());
    EXPECT_EQ(first_difference(right, module.right), right.size());
}

// A host may process with its own rounding mode, flush-to-zero or unmasked
// exceptions: the same floats in each, and the host's environment handed back
// exactly. The input is the vector at 0.3 of its level, whose samples mostly
// fall between the mixer's steps, so that the conversion rounds too.
TEST_F(Vst3Host, ProcessGivesTheSameOutputInEveryHostEnvironment) {
    std::vector<float> quieter[STREAM_CHANNELS];
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        for (float x : module.planes[c])
            quieter[c].push_back(0.3f * x);
    const auto render_in = [&](const FP_TEST_ENVIRONMENT& e) {
        PLUGIN p = start();
        std::vector<float> left(VECTOR_FRAMES), right(VECTOR_FRAMES);
        for (std::int64_t done = 0; done < VECTOR_FRAMES; done += 4000) {
            tresult result = kResultFalse;
            const FP_TEST_ENVIRONMENT after =
                call_in(e, [&] { result = process(p, quieter, done, 4000, left, right); });
            EXPECT_EQ(result, kResultOk);
            EXPECT_EQ(after, e) << "left behind after frame " << done;
        }
        stop(p);
        return std::make_pair(left, right);
    };
    const auto reference = render_in(DEFAULT_FP_ENVIRONMENT);
    for (const FP_TEST_ENVIRONMENT& e : HOST_FP_ENVIRONMENTS) {
        SCOPED_TRACE(e.name);
        const auto out = render_in(e);
        EXPECT_EQ(first_difference(out.first, reference.first), reference.first.size());
        EXPECT_EQ(first_difference(out.second, reference.second), reference.second.size());
    }
}

} // namespace
