// Cleans generated Codex config texts of 1 MB and 10 MB with the scanners and with PCRE2
// running the four regular expressions they replace, and prints both times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/pcre2_cleaning.hpp"
#include "toolconfig/codex_config_cleaning.hpp"

namespace {

using quorvanta::MarkerEnd;
using quorvanta::MarkerStart;
using Clock = std::chrono::steady_clock;
using quorvanta::testing::Pcre2Cleaning;

// A config file as users and earlier runs leave them, repeated up to the size: tables,
// comments, root keys, profile keys, non-ASCII values, managed blocks and legacy tables,
// with CRLF and LF line breaks.
std::string GeneratedConfig(std::size_t size) {
    const std::string root = MarkerStart("ROOT") +
                             "\nmodel = \"m\"\nmodel_provider = \"quorvanta\"\n"
                             "model_reasoning_effort = \"medium\"\n"
                             "model_catalog_json = \"/h/.codex/quorvanta-models-cache.json\"\n" +
                             std::string(MarkerEnd());
    const std::string provider =
        MarkerStart("PROVIDER") +
        "\n[model_providers.quorvanta]\nname = \"Quorvanta\"\nbase_url = \"https://q/v1\"\n"
        "wire_api = \"responses\"\n\n[model_providers.quorvanta.auth]\ncommand = \"/q\"\n"
        "args = [\"--print-codex-key\", \"--credential\", \"/h/.codex/quorvanta-credentials\"]\n" +
        std::string(MarkerEnd());
    std::string text;
    // The size is checked only before a chunk is added, so the text ends up to one chunk past it;
    // the extra room covers that overshoot.
    text.reserve(size + 4096);
    for (int chunk = 0; text.size() < size; ++chunk) {
        const std::string n = std::to_string(chunk);
        // Chunks 0, 50, 100 and so on start with the root block, so managed blocks recur
        // throughout the text, not just at its top.
        if (chunk % 50 == 0) {
            text += root + "\r\n\r\n";
        }
        text += "# Settings for project " + n + " \xe2\x80\x94 r\xc3\xa9sum\xc3\xa9\r\n";
        text += "approval_policy = \"on-request\"\r\nsandbox_mode = \"workspace-write\"\r\n";
        text += "model_reasoning_summary = \"auto\"\r\n";
        text += "[profiles.p" + n + "]\r\nmodel = \"gpt-" + n + "\"\r\n";
        text += "model_provider   =   \"openai\"\r\n  model = \"indented\"\r\n";
        text += "model_verbosity = \"low\"\n\n";
        text += "[projects.\"/home/user/src/project-" + n + "\"]\ntrust_level = \"trusted\"\n\n";
        text +=
            "[mcp_servers.s" + n + "]\ncommand = \"npx\"\nargs = [\n  \"-y\",\n  \"server\"\n]\n";
        // KEY holds a literal backslash escape in plain ASCII, while OTHER holds raw multi-byte
        // UTF-8.
        text += "env = { KEY = \"value\\u00e9\", OTHER = \"\xe6\x97\xa5\xe6\x9c\xac\" }\r\n\r\n";
        // Chunks 25, 75, 125 and so on get the provider table twice: first bare, without markers,
        // then inside a managed block.
        if (chunk % 50 == 25) {
            text += "[model_providers.quorvanta]\r\nname = \"Old\"\r\n# old comment\r\n\r\n";
            text += provider + "\r\n";
        }
    }
    return text;
}

// Keeps the fastest run, since interference from other processes can only add time. The function's
// result is dropped here, so the caller must make its work observable. With zero runs the starting
// value 1e300 comes back.
template <typename Function>
double BestSeconds(int runs, Function&& function) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        function();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    // Both are built once, outside the timed calls, so their construction does not count towards
    // the PCRE2 times.
    const Pcre2Cleaning interpreted(false);
    const Pcre2Cleaning jit(true);
    double scannerSeconds[2] = {0, 0};
    std::printf("%-8s %14s %14s %14s %12s %12s\n", "size", "scanners ms", "PCRE2 ms",
                "PCRE2 JIT ms", "PCRE2/scan", "JIT/scan");
    const std::size_t sizes[2] = {1u << 20, 10u << 20};
    for (int i = 0; i < 2; ++i) {
        const std::string text = GeneratedConfig(sizes[i]);
        // The interpreted PCRE2 result is the reference. Timings mean something only if all three
        // agree, so a mismatch ends the program with exit code 1 before that size is timed.
        const std::string expected = interpreted.Clean(text);
        if (quorvanta::RemoveLegacyQuorvantaSettings(text) != expected ||
            jit.Clean(text) != expected) {
            std::fprintf(stderr, "results differ\n");
            return 1;
        }
        // The larger text gets fewer runs to limit the total time: about 20 MB against 50 MB per
        // cleaner.
        const int runs = i == 0 ? 20 : 5;
        // Writes to a volatile must happen, so the compiler cannot drop the cleaning calls as
        // unused work.
        volatile std::size_t sink = 0;
        const double scanners = BestSeconds(
            runs, [&] { sink = sink + quorvanta::RemoveLegacyQuorvantaSettings(text).size(); });
        const double pcre2 =
            BestSeconds(runs, [&] { sink = sink + interpreted.Clean(text).size(); });
        const double pcre2Jit = BestSeconds(runs, [&] { sink = sink + jit.Clean(text).size(); });
        scannerSeconds[i] = scanners;
        // Ratios above 1 mean the scanners are faster: 30 ms against 10 ms prints 3.00.
        std::printf("%-8s %14.3f %14.3f %14.3f %12.2f %12.2f\n", i == 0 ? "1 MB" : "10 MB",
                    scanners * 1e3, pcre2 * 1e3, pcre2Jit * 1e3, pcre2 / scanners,
                    pcre2Jit / scanners);
        std::printf("         text %zu bytes, cleaned to %zu bytes\n", text.size(),
                    expected.size());
    }
    // Ten times the text should take about ten times as long if the work grows linearly; 2 ms and
    // 22 ms would print 11.00. The goal is only printed and does not change the exit code.
    std::printf("scanners 10 MB / 1 MB: %.2f (goal: at most 12)\n",
                scannerSeconds[1] / scannerSeconds[0]);
    return 0;
}
