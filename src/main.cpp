// Process entry: the command line as UTF-8 arguments (without the program path), the setup
// flow, and its integer as the exit code.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "setup/logger.hpp"
#include "setup/program.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/win_text.hpp"
#else
#include <csignal>
#endif

namespace {

// Exit code of a failure that the flow does not handle; never 0 or 1.
constexpr int kUnhandledFailureExitCode = 3;

int Run(const std::vector<std::string>& arguments) {
    try {
        return quorvanta::Main(arguments, quorvanta::SystemSetupServices());
    } catch (...) {
        std::string report =
            "Unhandled failure: " + quorvanta::DescribeFailure(std::current_exception()) + "\n";
        std::fwrite(report.data(), 1, report.size(), stderr);
        std::fflush(stderr);
        return kUnhandledFailureExitCode;
    }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(quorvanta::win::FromWide(argv[i]));
    return Run(arguments);
}
#else
int main(int argc, char** argv) {
    // A closed pipe on standard output is an error of the write, not a reason to die silently.
    std::signal(SIGPIPE, SIG_IGN);
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
