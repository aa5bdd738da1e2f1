// Reads a generated model list of 100,000 models with ReadModelsResponse and with the bare
// tokenizer (a handler that does nothing), and prints both throughputs, their ratio and the
// peak heap the reading needs next to the body size.
//
//   models_reading_bench [models] [rounds]

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "setup/models_reader.hpp"

#include "heap_counter.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

// The tokenizer's own stack uses malloc directly; count it too.
class CountingAllocator {
  public:
    // Tells RapidJSON that blocks of this allocator must be given back one by one through Free.
    static const bool kNeedFree = true;
    // Size 0 gives null here, while heap_counter::Allocate would hand out a block of one byte.
    // Running out of memory throws instead of returning null.
    void* Malloc(std::size_t size) { return size ? heap_counter::Allocate(size) : nullptr; }
    // Growth is always a new block, a copy and a free, so both blocks are live for a moment and
    // both count: going from 1024 to 1536 bytes adds at least 2560 to the peak. The old block is
    // released last, so it is still intact if the allocation throws.
    void* Realloc(void* original, std::size_t originalSize, std::size_t newSize) {
        if (newSize == 0) {
            heap_counter::Free(original);
            return nullptr;
        }
        void* copy = heap_counter::Allocate(newSize);
        if (original) {
            // The smaller size bounds the copy, so shrinking does not write past the new block and
            // growing does not read past the old one.
            std::copy_n(static_cast<const char*>(original), std::min(originalSize, newSize),
                        static_cast<char*>(copy));
            heap_counter::Free(original);
        }
        return copy;
    }
    // Static because RapidJSON calls it without an allocator object; a null pointer passes through
    // harmlessly.
    static void Free(void* pointer) noexcept { heap_counter::Free(pointer); }
};

std::string GenerateBody(int models) {
    std::string body = "{\"object\":\"list\",\"data\":[";
    char entry[1024];
    for (int i = 1; i <= models; ++i) {
        // The comma goes in front of every entry but the first. Model 1 gets the id
        // "quorvanta/model-00001" and a context window of 200001. snprintf returns the full length
        // even when it cuts the text short, so an entry must stay below 1024 characters for the
        // append to remain inside the buffer.
        int length = std::snprintf(
            entry, sizeof entry,
            "%s{\"id\":\"quorvanta/model-%05d\",\"object\":\"model\",\"created\":%d,"
            "\"owned_by\":\"quorvanta\",\"display_name\":\"Quorvanta Model %d\","
            "\"context_window\":%d,\"max_input_tokens\":%d,\"max_output_tokens\":%d,"
            "\"quorvanta\":{\"opencode_provider_id\":\"quorvanta-oaic\","
            "\"opencode_npm\":\"@ai-sdk/openai-compatible\",\"opencode_model_id\":\"model-%05d\","
            "\"input_modalities\":[\"text\",\"image\"],\"output_modalities\":[\"text\"]}}",
            i == 1 ? "" : ",", i, 1700000000 + i, i, 200000 + i, 180000 + i, 32000 + i, i);
        body.append(entry, static_cast<std::size_t>(length));
    }
    body += "]}";
    return body;
}

// The base class routes each parser event to Default of the derived type. Returning true keeps the
// parser going; false would end the parse with an error.
struct NullHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NullHandler> {
    bool Default() { return true; }
};

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MiB(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// In KiB on Linux, and a high-water mark that never falls, so two readings show only growth beyond
// the earlier peak. -1 means not available.
long MaxRssKiB() {
#ifdef _WIN32
    return -1;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    int models = argc > 1 ? std::atoi(argv[1]) : 100000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (models < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: models_reading_bench [models] [rounds]\n");
        return 2;
    }
    const std::string body = GenerateBody(models);
    std::printf("body: %d models, %zu bytes (%.1f MiB), best of %d rounds\n", models, body.size(),
                MiB(body.size()), rounds);

    // Peak memory of one reading, measured first so that the RSS peak is still that of
    // the body alone when it starts.
    long rssBefore = MaxRssKiB();
    // Counting has been on since the program started, so this discards what building the body
    // added. From here until counting stops, no older block may be freed, or the unsigned live
    // count would wrap below zero.
    heap_counter::liveBytes = heap_counter::peakBytes = 0;
    heap_counter::counting = true;
    std::size_t entries = 0;
    {
        // The response is destroyed at the end of this block, while counting is still on, so its
        // blocks leave the live count again. A missing response or list gives 0 entries and fails
        // the check below.
        auto response = quorvanta::ReadModelsResponse(body);
        entries = response && response->Data ? response->Data->size() : 0;
    }
    // Switched off before anything is printed, and so that the timed rounds do not pay for the
    // atomic updates.
    heap_counter::counting = false;
    std::size_t readPeak = heap_counter::peakBytes;
    long rssAfter = MaxRssKiB();
    if (entries != static_cast<std::size_t>(models)) {
        std::fprintf(stderr, "read %zu models instead of %d\n", entries, models);
        return 1;
    }

    heap_counter::liveBytes = heap_counter::peakBytes = 0;
    heap_counter::counting = true;
    {
        // The stream only points into body and copies nothing, so the peak of this part is the
        // tokenizer's own.
        rapidjson::MemoryStream stream(body.data(), body.size());
        NullHandler handler;
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, CountingAllocator> reader;
        reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
    }
    heap_counter::counting = false;
    std::size_t tokenizerPeak = heap_counter::peakBytes;

    // The three readings take turns, so that a busy machine slows them alike; the best
    // round of each counts. The records are dropped after the clock stops: freeing them
    // is not part of reading them.
    double ours = 1e100, bare = 1e100, defaults = 1e100;
    // The lowest time wins: rounds of 0.30, 0.25 and 0.28 s leave 0.25.
    for (int round = 0; round < rounds; ++round) {
        {
            auto start = std::chrono::steady_clock::now();
            // Parsing uses up the stream, so every reading needs a new one over the same body.
            rapidjson::MemoryStream stream(body.data(), body.size());
            NullHandler handler;
            rapidjson::Reader reader;
            // The same tokenizer settings and stream as ReadModelsResponse uses.
            if (reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, handler).IsError())
                std::abort();
            bare = std::min(bare, Seconds(start));
        }
        {
            auto start = std::chrono::steady_clock::now();
            auto response = quorvanta::ReadModelsResponse(body);
            double elapsed = Seconds(start);
            if (!response || !response->Data || response->Data->size() != entries)
                std::abort();
            ours = std::min(ours, elapsed);
        }
        {
            // For reference: default settings, numbers converted.
            auto start = std::chrono::steady_clock::now();
            rapidjson::MemoryStream stream(body.data(), body.size());
            NullHandler handler;
            rapidjson::Reader reader;
            if (reader.Parse(stream, handler).IsError())
                std::abort();
            defaults = std::min(defaults, Seconds(start));
        }
    }

    double size = MiB(body.size());
    std::printf("ReadModelsResponse:           %8.1f MiB/s (%.3f s)\n", size / ours, ours);
    std::printf("bare tokenizer, same flags:   %8.1f MiB/s (%.3f s)\n", size / bare, bare);
    std::printf("bare tokenizer, default flags:%8.1f MiB/s (%.3f s)\n", size / defaults, defaults);
    // Times divide the other way round from speeds: 0.10 s bare and 0.20 s ours give 0.50, half
    // the bare speed.
    std::printf("speed ratio ours / bare:      %8.2f (goal: at least 0.50)\n", bare / ours);
    std::printf("peak heap of one reading:     %8.1f MiB = %.2f x body (goal: under 4)\n",
                MiB(readPeak), static_cast<double>(readPeak) / static_cast<double>(body.size()));
    // The body was allocated before the counters were reset, so it is added here: a peak of 2.00 x
    // body becomes 3.00.
    std::printf("  with the body itself:       %8.1f MiB = %.2f x body\n",
                MiB(readPeak + body.size()),
                static_cast<double>(readPeak + body.size()) / static_cast<double>(body.size()));
    std::printf("peak heap of the bare tokenizer: %.3f MiB\n", MiB(tokenizerPeak));
    if (rssBefore >= 0) {
        std::printf("max RSS before/after the reading: %.1f / %.1f MiB (+%.1f MiB)\n",
                    rssBefore / 1024.0, rssAfter / 1024.0, (rssAfter - rssBefore) / 1024.0);
    }
    return 0;
}
