#include "player/forms/tempo_stage.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace {

// GStreamer's objects are only handed on here, so they stay opaque; its
// functions are looked up in the library the media framework has loaded.
using Element = void;
using FactoryMake = Element *(*)(const char *, const char *);

std::atomic<int> g_tempoStages{0};

void *GStreamer()
{
    // Loaded by the media framework before it makes any element.
    static void *const library = ::dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    return library;
}

template <typename Function>
Function Lookup(const char *name)
{
    void *library = GStreamer();
    return library ? reinterpret_cast<Function>(::dlsym(library, name)) : nullptr;
}

// scaletempo ! audioconvert ! audioresample in a bin named as the resampler
// it stands in for, its pads those of its ends; nullptr when anything is
// missing, and then nothing is left behind.
Element *TempoBin(FactoryMake make, const char *name)
{
    const auto binNew = Lookup<Element *(*)(const char *)>("gst_bin_new");
    const auto binAdd = Lookup<int (*)(Element *, Element *)>("gst_bin_add");
    const auto link = Lookup<int (*)(Element *, Element *)>("gst_element_link");
    const auto staticPad = Lookup<void *(*)(Element *, const char *)>("gst_element_get_static_pad");
    const auto ghostPad = Lookup<void *(*)(const char *, void *)>("gst_ghost_pad_new");
    const auto addPad = Lookup<int (*)(Element *, void *)>("gst_element_add_pad");
    const auto unref = Lookup<void (*)(void *)>("gst_object_unref");
    const auto refSink = Lookup<void *(*)(void *)>("gst_object_ref_sink");
    if (!binNew || !binAdd || !link || !staticPad || !ghostPad || !addPad || !unref || !refSink)
        return nullptr;

    Element *const stages[] = {make("scaletempo", nullptr), make("audioconvert", nullptr),
                               make("audioresample", nullptr)};
    Element *const bin = binNew(name);
    if (!stages[0] || !stages[1] || !stages[2] || !bin) {
        for (Element *element : {stages[0], stages[1], stages[2], bin}) {
            if (element)
                unref(refSink(element));
        }
        return nullptr;
    }
    // The bin owns its children from here; dropping it drops them.
    for (Element *stage : stages)
        binAdd(bin, stage);
    bool ready = link(stages[0], stages[1]) && link(stages[1], stages[2]);
    const struct {
        Element *element;
        const char *pad;
    } ends[] = {{stages[0], "sink"}, {stages[2], "src"}};
    for (const auto &end : ends) {
        void *inner = staticPad(end.element, end.pad);
        void *outer = inner ? ghostPad(end.pad, inner) : nullptr;
        ready = ready && outer && addPad(bin, outer);
        if (inner)
            unref(inner);
    }
    if (!ready) {
        unref(refSink(bin));
        return nullptr;
    }
    return bin;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Element *gst_element_factory_make(const char *factory,
                                                                                   const char *name)
{
    static const FactoryMake real = Lookup<FactoryMake>("gst_element_factory_make");
    if (!real)
        return nullptr;
    if (factory && name && std::strcmp(factory, "audioresample") == 0 && std::strcmp(name, "audioResample") == 0) {
        if (Element *bin = TempoBin(real, name)) {
            ++g_tempoStages;
            return bin;
        }
    }
    return real(factory, name);
}

namespace kavio {

int TempoStagesMade()
{
    return g_tempoStages.load();
}

}  // namespace kavio
