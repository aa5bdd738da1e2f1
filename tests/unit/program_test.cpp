/*
 * Runs the whole setup program against scripted parts and checks what it does, in which order, and
 * its exit code. A Script holds the answers and failures to play; FlowRun wires it into
 * SetupServices, and the scripted console, the service factories and FakeClient all append to the
 * one journal in that Script. A test arranges the Script and the console input first, then calls
 * Main once and compares the journal or the console output. Because console output and service
 * calls share a journal, it also shows when the client is destroyed relative to messages and
 * waits.
 */
#include "setup/program.hpp"

#include <gtest/gtest.h>

#include "common/failure.hpp"
#include "support/scripted_console.hpp"
#include "support/test_support.hpp"

namespace quorvanta {
namespace {

using testing::ScriptedConsole;

// Sets the id and no display name, which is why the Codex menu is expected to list "m1 (m1)": the
// id stands in for the name.
std::shared_ptr<const QuorvantaModel> Model(const std::string& id) {
    auto model = std::make_shared<QuorvantaModel>();
    model->Id = id;
    return model;
}

// Scripts what the service answers; records every effect in the shared journal.
struct Script {
    // The console and the fake client write here through a pointer and a reference, so a Script
    // has to be declared before its FlowRun and outlive it.
    std::vector<std::string> journal;
    bool keyAccepted = true;
    ModelList models = {Model("m1"), Model("m2")};
    // A null pointer means that the step succeeds. Otherwise the step writes its journal entry
    // first and then rethrows, so a failed step is still visible in the journal.
    std::exception_ptr createFailure;
    std::exception_ptr validateFailure;
    std::exception_ptr modelsFailure;
    std::exception_ptr configureFailure;
};

class FakeClient : public ServiceClient {
  public:
    explicit FakeClient(Script& script) : script_(script) {}
    // Marks the end of the client's life, which lets the tests tell a message written while the
    // client exists from one written after it has gone.
    ~FakeClient() override { script_.journal.push_back("client-disposed"); }
    bool ValidateKeyAsync() override {
        script_.journal.push_back("validate");
        if (script_.validateFailure)
            std::rethrow_exception(script_.validateFailure);
        // The client itself logs why a key was refused, and the program adds no message of its
        // own. The 401 line in the "key rejected" row therefore comes from here.
        if (!script_.keyAccepted)
            Log::Error("Quorvanta key validation failed with HTTP {StatusCode}.",
                       {{"StatusCode", std::int64_t{401}}});
        return script_.keyAccepted;
    }
    ModelList GetModelsAsync() override {
        script_.journal.push_back("models");
        if (script_.modelsFailure)
            std::rethrow_exception(script_.modelsFailure);
        return script_.models;
    }

  private:
    Script& script_;
};

// Throws and catches once to get a failure that can be stored and rethrown later with its concrete
// type intact. The type matters, because the program prints its name, as in "IoFailure: disk
// full". Returns null if nothing was thrown.
template <typename F>
std::exception_ptr FailureOf(F&& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The lambdas capture this and services points at the console member, so a FlowRun must stay where
// it was built; a copy or move would leave them pointing at the old object.
struct FlowRun {
    explicit FlowRun(Script& s) : script(s), console(&s.journal) {
        services.console = &console;
        services.createLogger = [this] {
            script.journal.push_back("logger-created");
            // A fixed clock makes log lines comparable as text: 9, 5, 0 is printed as "[09:05:00
            // ERR]".
            return std::make_unique<Logger>(console, false, [] { return LocalTimeOfDay{9, 5, 0}; });
        };
        services.createServiceClient = [this](const std::string& endpoint, const std::string& key) {
            // Written before the possible failure, so a refused endpoint leaves "client-created"
            // in the journal without a matching "client-disposed". The brackets make blanks around
            // the key visible.
            script.journal.push_back("client-created " + endpoint + " [" + key + "]");
            if (script.createFailure)
                std::rethrow_exception(script.createFailure);
            return std::unique_ptr<ServiceClient>(new FakeClient(script));
        };
        services.configureOpenCode = [this](const std::string& endpoint, const std::string& key,
                                            const ModelList& models) {
            script.journal.push_back("opencode " + endpoint + " [" + key + "] " +
                                     std::to_string(models.size()));
            if (script.configureFailure)
                std::rethrow_exception(script.configureFailure);
        };
        services.configureCodex = [this](const std::string& endpoint, const std::string& key,
                                         const ModelList& models, const QuorvantaModel& chosen) {
            // Dereferencing the id needs a model that has one, which Model() guarantees. Recording
            // the id shows which menu entry was passed on, as in "2 m2" for two models with the
            // second chosen.
            script.journal.push_back("codex " + endpoint + " [" + key + "] " +
                                     std::to_string(models.size()) + " " + *chosen.Id);
            if (script.configureFailure)
                std::rethrow_exception(script.configureFailure);
        };
    }

    int Main(const std::vector<std::string>& arguments) {
        // The qualification is needed: inside this class the plain name finds the member, which
        // takes one argument and hides the namespace function.
        return quorvanta::Main(arguments, services);
    }

    Script& script;
    ScriptedConsole console;
    SetupServices services;
};

std::vector<std::string> Without(const std::vector<std::string>& journal,
                                 const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : journal) {
        // rfind with position 0 can match only at the start, so this is a prefix test that does
        // not search the rest of the entry.
        if (e.rfind(prefix, 0) != 0)
            out.push_back(e);
    }
    return out;
}

TEST(SetupFlow, EveryPathHasItsEffectsInOrderAndItsExitCode) {
    // Captured once and shared by reference with the rows below; those lambdas run inside this
    // test, while both pointers are still alive.
    const auto refused = FailureOf([] {
        throw AddressFailure("Invalid URI: The format of the URI could not be determined.");
    });
    const auto boom = FailureOf([] { throw IoFailure("disk full"); });
    struct Case {
        const char* name;
        std::function<void(Script&, ScriptedConsole&)> arrange;
        std::vector<std::string> journal;
        int exitCode;
    };
    // The opening that every row shares: five entries, from creating the logger to the line break
    // after the key. The endpoint test relies on this count too.
    const std::vector<std::string> prompt = {
        "logger-created", "out:Quorvanta API key: ", "keys-begin", "keys-end", "out:\r\n"};
    auto after = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = prompt;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // The rows show two kinds of unsuccessful end. A blank key, a rejected key or an empty model
    // list gives its message and the Enter wait directly, with any client still alive. A thrown
    // failure unwinds first, so "client-disposed" comes before "Setup failed."
    const Case cases[] = {
        {"blank key",
         [](Script&, ScriptedConsole& c) {
             // The ideographic space counts as blank just like the space and the tab, so the run
             // stops before any client is created.
             c.TypeText(u" \u3000\t");
             c.PressEnter();
         },
         after({"out:[09:05:00 ERR] An API key is required.\r\n", "out:Press Enter to exit.\r\n",
                "read-line"}),
         1},
        {"key rejected",
         [](Script& s, ScriptedConsole& c) {
             s.keyAccepted = false;
             c.TypeText(u"k");
             c.PressEnter();
         },
         after({"client-created https://api.quorvanta.example [k]", "validate",
                "out:[09:05:00 ERR] Quorvanta key validation failed with HTTP 401.\r\n",
                "out:Press Enter to exit.\r\n", "read-line", "client-disposed"}),
         1},
        {"no models",
         [](Script& s, ScriptedConsole& c) {
             s.models.clear();
             c.TypeText(u"k");
             c.PressEnter();
         },
         after({"client-created https://api.quorvanta.example [k]", "validate", "models",
                "out:[09:05:00 ERR] Quorvanta returned no models.\r\n",
                "out:Press Enter to exit.\r\n", "read-line", "client-disposed"}),
         1},
        {"opencode configured",
         [](Script&, ScriptedConsole& c) {
             // Blanks around a key matter only for deciding whether it is empty. The key is passed
             // on untouched, hence "[ k ]" in both the client and the OpenCode entries.
             c.TypeText(u" k ");
             c.PressEnter();
             // The first line answers the menu and the second one satisfies the closing Enter
             // wait.
             c.Lines.push_back("1");
             c.Lines.push_back("");
         },
         after({"client-created https://api.quorvanta.example [ k ]", "validate", "models",
                "out:Configure (1) OpenCode or (2) Codex [1]: ", "read-line",
                "opencode https://api.quorvanta.example [ k ] 2",
                "out:[09:05:00 INF] Quorvanta setup completed.\r\n", "out:Press Enter to exit.\r\n",
                "read-line", "client-disposed"}),
         0},
        {"codex configured",
         [](Script&, ScriptedConsole& c) {
             c.TypeText(u"k");
             c.PressEnter();
             // The menu answer is trimmed before it is compared, and the next line picks the
             // second model. No line is left for the closing wait, which still reads once and does
             // not change exit code 0.
             c.Lines.push_back(" 2\t");
             c.Lines.push_back("2");
         },
         after({"client-created https://api.quorvanta.example [k]", "validate", "models",
                "out:Configure (1) OpenCode or (2) Codex [1]: ", "read-line",
                "out:Available Quorvanta models:\r\n  1. m1 (m1)\r\n  2. m2 (m2)\r\n",
                "out:Codex default model [1]: ", "read-line",
                "codex https://api.quorvanta.example [k] 2 m2",
                "out:[09:05:00 INF] Quorvanta setup completed.\r\n", "out:Press Enter to exit.\r\n",
                "read-line", "client-disposed"}),
         0},
        {"failure while the client exists",
         [&](Script& s, ScriptedConsole& c) {
             // No menu line is scripted, and the run goes on to OpenCode: a missing answer takes
             // the default. The failure then arises with the client alive, so its disposal must
             // precede the error message.
             s.configureFailure = boom;
             c.TypeText(u"k");
             c.PressEnter();
         },
         after({"client-created https://api.quorvanta.example [k]", "validate", "models",
                "out:Configure (1) OpenCode or (2) Codex [1]: ", "read-line",
                "opencode https://api.quorvanta.example [k] 2", "client-disposed",
                "out:[09:05:00 ERR] Setup failed.\r\nIoFailure: disk full\r\n",
                "out:Press Enter to exit.\r\n", "read-line"}),
         1},
        {"failure creating the client",
         [&](Script& s, ScriptedConsole& c) {
             // Without a client there is nothing to dispose of, and the failure goes straight to
             // the general message and the Enter wait.
             s.createFailure = refused;
             c.TypeText(u"k");
             c.PressEnter();
         },
         after({"client-created https://api.quorvanta.example [k]",
                "out:[09:05:00 ERR] Setup failed.\r\nAddressFailure: Invalid URI: The format of "
                "the URI could not be determined.\r\n",
                "out:Press Enter to exit.\r\n", "read-line"}),
         1},
        {"validation time-out",
         [](Script& s, ScriptedConsole& c) {
             // A time-out is no rejected key: it leaves the validation as a failure, so the
             // general message appears and the model list is not requested.
             s.validateFailure = FailureOf([] { throw TimeoutFailure("timed out"); });
             c.TypeText(u"k");
             c.PressEnter();
         },
         after({"client-created https://api.quorvanta.example [k]", "validate", "client-disposed",
                "out:[09:05:00 ERR] Setup failed.\r\nTimeoutFailure: timed out\r\n",
                "out:Press Enter to exit.\r\n", "read-line"}),
         1},
        {"model list failure",
         [](Script& s, ScriptedConsole& c) {
             s.modelsFailure = FailureOf([] {
                 throw RequestFailure("Response status code does not indicate success: 404.");
             });
             c.TypeText(u"k");
             c.PressEnter();
         },
         after({"client-created https://api.quorvanta.example [k]", "validate", "models",
                "client-disposed",
                "out:[09:05:00 ERR] Setup failed.\r\nRequestFailure: Response status code does not "
                "indicate success: 404.\r\n",
                "out:Press Enter to exit.\r\n", "read-line"}),
         1},
        {"menu read failure",
         [](Script&, ScriptedConsole& c) {
             c.TypeText(u"k");
             c.PressEnter();
             // Only the first line read fails, which is the menu's. The closing wait is the second
             // read and goes through, so the run still ends with exit code 1.
             c.FailingLineReads = 1;
         },
         after({"client-created https://api.quorvanta.example [k]", "validate", "models",
                "out:Configure (1) OpenCode or (2) Codex [1]: ", "read-line", "client-disposed",
                "out:[09:05:00 ERR] Setup failed.\r\nIoFailure: scripted input error\r\n",
                "out:Press Enter to exit.\r\n", "read-line"}),
         1},
    };
    for (const Case& c : cases) {
        // A fresh Script and FlowRun for each row keep journal entries and unread console lines
        // from leaking into the next one.
        Script script;
        FlowRun run(script);
        c.arrange(script, run.console);
        EXPECT_EQ(run.Main({}), c.exitCode) << c.name;
        EXPECT_EQ(script.journal, c.journal) << c.name;
    }
}

TEST(SetupFlow, KeyReadWithoutConsoleFailsOnThePromptsLine) {
    Script script;
    FlowRun run(script);
    run.console.Interactive = false;
    EXPECT_EQ(run.Main({}), 1);
    // The failure comes before the line break that normally follows the key, so the message
    // continues on the prompt's line.
    EXPECT_EQ(run.console.Output,
              "Quorvanta API key: [09:05:00 ERR] Setup failed.\r\n"
              "ConsoleFailure: Cannot read keys: input is redirected.\r\n"
              "Press Enter to exit.\r\n");
}

TEST(SetupFlow, MenuChoosesCodexOnlyForTwo) {
    struct Case {
        std::optional<std::string> answer;
        bool codex;
    };
    // The answer is trimmed and then compared as text, not parsed as a number, so "02" and "2." do
    // not choose Codex. The literal with the three escaped bytes is split because a hex escape
    // takes in as many hex digits as follow, and the 2 would become part of it.
    const Case cases[] = {
        {"2", true},
        {" 2 ", true},
        {"\t2\t", true},
        {"\xE3\x80\x80"
         "2",
         true},
        {"1", false},
        {"", false},
        {std::nullopt, false},
        {"02", false},
        {"2.", false},
        {"2 x", false},
        {"\xEF\xBC\x92", false},
        {"two", false},
    };
    for (const Case& c : cases) {
        Script script;
        FlowRun run(script);
        run.console.TypeText(u"k");
        run.console.PressEnter();
        run.console.Lines.push_back(c.answer);
        // Serves both branches: for Codex it picks the first model, for OpenCode it ends the
        // closing wait. The empty optional pushed above it plays the end of input.
        run.console.Lines.push_back("1");
        EXPECT_EQ(run.Main({}), 0);
        bool codex = false;
        bool opencode = false;
        for (const auto& e : script.journal) {
            codex = codex || e.rfind("codex ", 0) == 0;
            opencode = opencode || e.rfind("opencode ", 0) == 0;
        }
        EXPECT_EQ(codex, c.codex) << c.answer.value_or("<end>");
        EXPECT_EQ(opencode, !c.codex) << c.answer.value_or("<end>");
    }
}

TEST(SetupFlow, EndpointLosesEveryTrailingSlashAndNothingElse) {
    struct Case {
        std::vector<std::string> arguments;
        std::string endpoint;
    };
    const Case cases[] = {
        {{}, "https://api.quorvanta.example"},
        {{"--endpoint", "https://h/api//"}, "https://h/api"},
        {{"--endpoint", " https://h/ "}, " https://h/ "},
        {{"--endpoint", "https://h\\"}, "https://h\\"},
        {{"--endpoint", "///"}, ""},
        {{"--endpoint", ""}, ""},
        {{"--endpoint"}, "https://api.quorvanta.example"},
    };
    for (const Case& c : cases) {
        Script script;
        FlowRun run(script);
        run.console.TypeText(u"k");
        run.console.PressEnter();
        run.Main(c.arguments);
        // Entries 0 to 4 are the shared opening up to the line break after the key, so the
        // client's creation is entry 5. What the run does afterwards is of no interest here, and
        // its exit code is ignored.
        EXPECT_EQ(script.journal[5], "client-created " + c.endpoint + " [k]");
    }
}

TEST(SetupFlow, KeyPrintModePrintsTheFileAloneAndNeverWaits) {
    testing::ScratchFolder folder;
    const std::string path = folder.File("quorvanta-credentials");
    struct Case {
        const char* name;
        std::string bytes;
        std::string printed;
    };
    const Case cases[] = {
        {"plain", "sk-123", "sk-123"},
        {"line break kept", "sk-123\r\n", "sk-123\r\n"},
        {"utf-8 mark dropped", "\xEF\xBB\xBFsk-123", "sk-123"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        testing::WriteFileBytes(path, c.bytes);
        // The two options may come in either order, but the second list needs its extra "x": with
        // --print-codex-key as the very last argument the run is interactive, as a later test
        // shows.
        for (const auto& arguments :
             {std::vector<std::string>{"--print-codex-key", "--credential", path},
              std::vector<std::string>{"--credential", path, "--print-codex-key", "x"}}) {
            Script script;
            FlowRun run(script);
            EXPECT_EQ(run.Main(arguments), 0) << c.name;
            EXPECT_EQ(run.console.Output, c.printed) << c.name;
            // With the output entries removed only the logger's creation is left, which proves
            // that no key was asked for, no client was made and no Enter was awaited.
            EXPECT_EQ(Without(script.journal, "out:"), std::vector<std::string>{"logger-created"})
                << c.name;
        }
    }
}

TEST(SetupFlow, KeyPrintModeFailuresTakeTheGeneralFailurePath) {
    testing::ScratchFolder folder;
    // Three paths that cannot be read as a file: one that does not exist, a folder, and an empty
    // path.
    for (const std::string& path :
         {folder.File("missing"), folder.Path().string(), std::string()}) {
        Script script;
        FlowRun run(script);
        EXPECT_EQ(run.Main({"--print-codex-key", "--credential", path}), 1) << path;
        // Only the start is compared, since the text after "IoFailure: " may differ from path to
        // path.
        EXPECT_EQ(run.console.Output.rfind("[09:05:00 ERR] Setup failed.\r\nIoFailure: ", 0), 0u)
            << run.console.Output;
        EXPECT_NE(run.console.Output.find("\r\nPress Enter to exit.\r\n"), std::string::npos);
        // Unlike a successful print, a failed one waits for Enter.
        EXPECT_EQ(script.journal.back(), "read-line");
    }
}

TEST(SetupFlow, IncompleteKeyPrintOptionsGiveAnInteractiveRun) {
    for (const auto& arguments :
         {std::vector<std::string>{"--print-codex-key", "--credential"},
          std::vector<std::string>{"--print-codex-key"},
          std::vector<std::string>{"--credential", "p", "--print-codex-key"}}) {
        Script script;
        FlowRun run(script);
        // A blank key is the shortest way out of an interactive run. Exit code 1 and the prompt at
        // the start of the output show that the incomplete options did not select the print mode.
        run.console.TypeText(u" ");
        run.console.PressEnter();
        EXPECT_EQ(run.Main(arguments), 1);
        EXPECT_EQ(run.console.Output.rfind("Quorvanta API key: \r\n", 0), 0u);
    }
}

TEST(SetupFlow, FailuresOutsideItsHandlingLeaveMainAfterTheLoggerIsClosed) {
    // The general failure path's own Enter wait fails.
    Script script;
    FlowRun run(script);
    // Two failures in a row: reading the key fails because the console is not interactive, and the
    // Enter wait that follows the error message fails too. The second one is what leaves Main,
    // hence IoFailure and not ConsoleFailure.
    run.console.Interactive = false;
    run.console.FailingLineReads = 1;
    EXPECT_THROW(run.Main({}), IoFailure);
    Log::Error("after the run");  // the process logger is closed
    EXPECT_EQ(run.console.Output.find("after the run"), std::string::npos);

    // Creating the logger fails: nothing is written.
    Script second;
    FlowRun failingLogger(second);
    // Replaces the factory that the constructor installed. The logger comes before the prompt, so
    // the output must stay completely empty.
    failingLogger.services.createLogger = []() -> std::unique_ptr<Logger> {
        throw IoFailure("no console");
    };
    EXPECT_THROW(failingLogger.Main({}), IoFailure);
    EXPECT_EQ(failingLogger.console.Output, "");
}

}  // namespace
}  // namespace quorvanta
