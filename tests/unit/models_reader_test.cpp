/*
 * Checks how ReadModelsResponse turns the body of a models request into records, or into a
 * ReadingFailure that says what is wrong and where. Accepted bodies are rendered by the Describe
 * overloads into one line of text, so a table row compares all fields at once and an unexpected
 * value cannot go unnoticed. For refused bodies the tables give the member path, the line and
 * byte, and a piece of the wording. Here lines and bytes count from 1, and the bytes of a
 * byte-order mark are included.
 */
#include "setup/models_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.hpp"

namespace quorvanta {
namespace {

using namespace std::string_literals;

// A compact, complete text of what was read, so that a table row states every field.
// "-" is an absent value; fields of a model: id, display_name, the three integers, metadata.
std::string Describe(const std::optional<std::string>& text) {
    // Quotes around a present text keep an empty one ("") apart from an absent one (-). Quotes
    // inside the text are not escaped, so the output is meant for comparison and not for parsing.
    return text ? "\"" + *text + "\"" : "-";
}
std::string Describe(const std::optional<std::int32_t>& value) {
    return value ? std::to_string(*value) : "-";
}
// An absent list gives - and an empty one []. Elements can be absent as well, as in ["text",-].
std::string Describe(const std::optional<TextList>& list) {
    if (!list)
        return "-";
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (i)
            out += ",";
        out += Describe((*list)[i]);
    }
    return out + "]";
}
// The fields appear in a fixed order: provider id, npm, model id, input modalities, output
// modalities. Metadata that is present but empty is {- - - - -}, while absent metadata is a single
// -.
std::string Describe(const std::optional<QuorvantaMetadata>& metadata) {
    if (!metadata)
        return "-";
    return "{" + Describe(metadata->OpenCodeProviderId) + " " + Describe(metadata->OpenCodeNpm) +
           " " + Describe(metadata->OpenCodeModelId) + " " + Describe(metadata->InputModalities) +
           " " + Describe(metadata->OutputModalities) + "}";
}
// An entry that was null in the list is shown as null, which sets it apart from a model whose
// fields are all absent.
std::string Describe(const std::shared_ptr<const QuorvantaModel>& model) {
    if (!model)
        return "null";
    return "{" + Describe(model->Id) + " " + Describe(model->DisplayName) + " " +
           Describe(model->ContextWindow) + " " + Describe(model->MaxInputTokens) + " " +
           Describe(model->MaxOutputTokens) + " " + Describe(model->Quorvanta) + "}";
}
// There are three outcomes: "nothing" when the body is the value null, "data -" when the list
// itself is null, and otherwise the list, which may be empty.
std::string Describe(const std::optional<ModelsResponse>& response) {
    if (!response)
        return "nothing";
    if (!response->Data)
        return "data -";
    std::string out = "data [";
    for (std::size_t i = 0; i < response->Data->size(); ++i) {
        if (i)
            out += ",";
        out += Describe((*response->Data)[i]);
    }
    return out + "]";
}

// Nested(2) is [[]]. The argument is the number of arrays open at the deepest point, so the depth
// tests can add it to the containers around it.
std::string Nested(std::size_t arrays) {
    return std::string(arrays, '[') + std::string(arrays, ']');
}

// Both texts are std::string and not C strings, because one row contains a NUL in its expected
// text; that literal needs the s suffix to keep what follows the NUL.
struct ReadCase {
    std::string Body;
    std::string Expected;
};

// A missing member and a null one differ in two places: without "data" the list is empty and
// without "id" the id is an empty text, while null makes either of them absent. For the other
// fields both lead to an absent value.
TEST(ReadModelsResponse, AcceptedBodies) {
    // The smallest body with a model. Rows that add only a byte-order mark, white space or members
    // to be skipped must still read as the text in a, the same model with nothing but its id.
    const std::string plain = R"({"data":[{"id":"a"}]})";
    const std::string a = R"(data [{"a" - - - - -}])";
    // For the depth rows, Nested(63) inside the top-level object makes exactly 64 open containers.
    // Inside a model three are open already, the top-level object, the data array and the model,
    // so 61 more reach the limit. Where "quorvanta" is repeated, the second object replaces the
    // first as a whole, so the npm value "x" is lost and not merged.
    const ReadCase cases[] = {
        // The top-level value.
        {"null", "nothing"},
        {" \r\n\tnull \n", "nothing"},
        {"{}", "data []"},
        {R"({"data":null})", "data -"},
        {R"({"data":[]})", "data []"},
        {plain, a},
        {"\xEF\xBB\xBF" + plain, a},
        {plain + " \r\n\t", a},
        {"\xEF\xBB\xBFnull", "nothing"},
        // Names: exact and case-sensitive after unescaping.
        {R"({"Data":[{"id":"a"}],"DATA":1})", "data []"},
        {R"({"\u0064\u0061ta":[{"\u0069d":"a"}]})", a},
        {R"({"data":[{"ID":"x","Id":1,"display name":"y"}]})", R"(data [{"" - - - - -}])"},
        // Entries, defaults and null.
        {R"({"data":[null]})", "data [null]"},
        {R"({"data":[null,{"id":"a"}]})", R"(data [null,{"a" - - - - -}])"},
        {R"({"data":[{}]})", R"(data [{"" - - - - -}])"},
        {R"({"data":[{"id":null,"display_name":""}]})", R"(data [{- "" - - - -}])"},
        {R"({"data":[{"id":"a","display_name":null,"context_window":null,"quorvanta":null}]})", a},
        // Integers on their exact text.
        {R"({"data":[{"context_window":-5,"max_input_tokens":2147483647,"max_output_tokens":-2147483648}]})",
         R"(data [{"" - -5 2147483647 -2147483648 -}])"},
        {R"({"data":[{"context_window":-0,"max_input_tokens":0}]})", R"(data [{"" - 0 0 - -}])"},
        // Metadata and text lists.
        {R"({"data":[{"quorvanta":{}}]})", R"(data [{"" - - - - {- - - - -}}])"},
        {R"({"data":[{"quorvanta":{"opencode_provider_id":"quorvanta","opencode_npm":"@ai/x","opencode_model_id":"m","input_modalities":["text",null],"output_modalities":[]}}]})",
         R"(data [{"" - - - - {"quorvanta" "@ai/x" "m" ["text",-] []}}])"},
        {R"({"data":[{"quorvanta":{"input_modalities":null,"output_modalities":["image"]}}]})",
         R"(data [{"" - - - - {- - - - ["image"]}}])"},
        // Repeated members: every one is read, the last decides, nothing is merged.
        {R"({"data":[{"id":"a","id":"b"}]})", R"(data [{"b" - - - - -}])"},
        {R"({"data":[{"id":"a"}],"data":[]})", "data []"},
        {R"({"data":[{"id":"a"}],"data":null})", "data -"},
        {R"({"data":[{"quorvanta":{"opencode_npm":"x"},"quorvanta":{"opencode_model_id":"y"}}]})",
         R"(data [{"" - - - - {- - "y" - -}}])"},
        {R"({"data":[{"quorvanta":{"input_modalities":["a"],"input_modalities":["b","c"]}}]})",
         R"(data [{"" - - - - {- - - ["b","c"] -}}])"},
        // Skipped members may hold any well-formed JSON, numbers of any size included.
        {R"({"object":"list","x":{"y":[true,false,null,{"z":[[],{}]}]},"data":[{"id":"a","created":1700000000,"n":1e400,"m":-123456789012345678901234567890.5e-99999,"o":)" +
             std::string(400, '9') + R"(,"f":-1.5E+3}]})",
         a},
        // Texts are unescaped; UTF-8 and escaped pairs give the same text.
        {R"({"data":[{"id":"a\"b\\c\/d\n\t\u00e9\ud83d\ude00","display_name":"é😀"}]})",
         "data [{\"a\"b\\c/d\n\t\xC3\xA9\xF0\x9F\x98\x80\" \"\xC3\xA9\xF0\x9F\x98\x80\" - - - -}]"},
        {"{\"data\":[{\"id\":\"a\\u0000b\"}]}", "data [{\"a\0b\" - - - - -}]"s},
        // Depth: 64 open objects and arrays, the top-level object counted.
        {R"({"x":)" + Nested(63) + R"(,"data":[]})", "data []"},
        {R"({"data":[{"x":)" + Nested(61) + R"(,"id":"a"}]})", a},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(Describe(ReadModelsResponse(c.Body)), c.Expected) << c.Body;
        } catch (const ReadingFailure& failure) {
            // The exception is caught for each row, so one refused body is reported with its text
            // and the remaining rows still run.
            ADD_FAILURE() << c.Body << "\n  failed: " << failure.what();
        }
    }
}

// Two entries with equal content must not share one record, so the pointers are compared and not
// the values.
TEST(ReadModelsResponse, EveryJsonObjectIsItsOwnRecord) {
    auto response = ReadModelsResponse(R"({"data":[{"id":"a"},{"id":"a"}]})");
    // Ends the test early if a level is absent or the size is wrong, since the next line
    // dereferences all of them.
    ASSERT_TRUE(response && response->Data && response->Data->size() == 2);
    EXPECT_NE((*response->Data)[0].get(), (*response->Data)[1].get());
}

// An empty Path or Place leaves that check out, as the depth rows do; the wording is checked in
// every row.
struct FailureCase {
    std::string Body;
    std::string Path;   // member path of the fault
    std::string Place;  // line and byte in the line
    std::string Fault;  // a piece of the fault's wording
};

// The place depends on the kind of fault. A value of the wrong type is reported where it starts:
// in {"data":"x"} the opening quote is byte 9. Broken syntax is reported where reading stopped,
// which may be inside a value. After a comma in an array the path has already moved on to the next
// index, so [{"id":"a"},] fails at $.data[1].
TEST(ReadModelsResponse, ReadingFailures) {
    // These are fragments searched for within the message. If the reader's wording changes, this
    // is the place to adapt the rows.
    const std::string notJson = "invalid JSON";
    const std::string object = "expected an object or null";
    const std::string array = "expected an array or null";
    const std::string text = "expected a string or null";
    // Used for a number that does not fit. The rule looks at the text and not at the value, so 1.0
    // and 1e3 are refused although they are whole, and 2147483648 gets the same wording because it
    // is one above the 32-bit maximum.
    const std::string integer = "is not a whole number";
    // Used when the value is not a number at all, such as "12" in quotes.
    const std::string intKind = "expected a whole number";
    const std::string unicode = "not valid Unicode";
    const std::string depth = "more than 64";
    const std::string trailing = "only white space may follow";
    // In the rows with repeated members the first value is wrong and the second would fit, which
    // shows that values are checked as they are read, even those a later one would replace.
    // Malformed numbers are also refused inside members that are otherwise skipped: in
    // {"x":[1e400, 1.2.3]} the huge number passes and the second dot, byte 17, is the fault.
    const FailureCase cases[] = {
        // Empty bodies and the top-level value.
        {"", "$", "line 1, byte 1", "no JSON value"},
        {" \r\n ", "$", "line 2, byte 2", "no JSON value"},
        {"\xEF\xBB\xBF", "$", "line 1, byte 4", "no JSON value"},
        {"[]", "$", "line 1, byte 1", object + " but found an array"},
        {R"("data")", "$", "line 1, byte 1", object + " but found a string"},
        {"12", "$", "line 1, byte 1", object + " but found a number"},
        {"true", "$", "line 1, byte 1", object + " but found true"},
        {"{} {}", "$", "line 1, byte 4", trailing},
        {"null null", "$", "line 1, byte 6", trailing},
        {"{}x", "$", "line 1, byte 3", trailing},
        {"{}\0"s, "$", "line 1, byte 3", trailing},
        {"{}\n// note", "$", "line 2, byte 1", trailing},
        {"\0{}"s, "$", "line 1, byte 1", notJson},
        // Kinds of "data" and its entries.
        {R"({"data":"x"})", "$.data", "line 1, byte 9", array + " but found a string"},
        {R"({"data":1})", "$.data", "line 1, byte 9", array + " but found a number"},
        {R"({"data":true})", "$.data", "line 1, byte 9", array + " but found true"},
        {R"({"data": {}})", "$.data", "line 1, byte 10", array + " but found an object"},
        {R"({"data":[1]})", "$.data[0]", "line 1, byte 10", object + " but found a number"},
        {R"({"data":[{}, "x"]})", "$.data[1]", "line 1, byte 14", object},
        {R"({"data":[null,[]]})", "$.data[1]", "line 1, byte 15", object + " but found an array"},
        // Kinds of the fields.
        {R"({"data":[{"id":5}]})", "$.data[0].id", "line 1, byte 16", text + " but found a number"},
        {R"({"data":[{"id":false}]})", "$.data[0].id", "line 1, byte 16", text},
        {R"({"data":[{"display_name":{}}]})", "$.data[0].display_name", "line 1, byte 26", text},
        {R"({"data":[{"quorvanta":[]}]})", "$.data[0].quorvanta", "line 1, byte 23", object},
        {R"({"data":[{"quorvanta":"x"}]})", "$.data[0].quorvanta", "line 1, byte 23", object},
        {R"({"data":[{"quorvanta":{"input_modalities":"text"}}]})",
         "$.data[0].quorvanta.input_modalities", "line 1, byte 43", array},
        {R"({"data":[{"quorvanta":{"input_modalities":["text",1]}}]})",
         "$.data[0].quorvanta.input_modalities[1]", "line 1, byte 51", text},
        {R"({"data":[{"quorvanta":{"output_modalities":[["text"]]}}]})",
         "$.data[0].quorvanta.output_modalities[0]", "line 1, byte 45", text},
        {R"({"data":[{"quorvanta":{"opencode_npm":1}}]})", "$.data[0].quorvanta.opencode_npm",
         "line 1, byte 39", text},
        // The integer rule.
        {R"({"data":[{"context_window":2147483648}]})", "$.data[0].context_window",
         "line 1, byte 28", "the number 2147483648 " + integer},
        {R"({"data":[{"context_window":-2147483649}]})", "$.data[0].context_window",
         "line 1, byte 28", integer},
        {R"({"data":[{"max_input_tokens":1.0}]})", "$.data[0].max_input_tokens", "line 1, byte 30",
         "the number 1.0 " + integer},
        {R"({"data":[{"max_output_tokens":1e3}]})", "$.data[0].max_output_tokens",
         "line 1, byte 31", "the number 1e3 " + integer},
        {R"({"data":[{"context_window":1E3}]})", "$.data[0].context_window", "line 1, byte 28",
         integer},
        {R"({"data":[{"context_window":-0.0}]})", "$.data[0].context_window", "line 1, byte 28",
         integer},
        {R"({"data":[{"context_window":1e400}]})", "$.data[0].context_window", "line 1, byte 28",
         "the number 1e400 " + integer},
        {R"({"data":[{"context_window":"12"}]})", "$.data[0].context_window", "line 1, byte 28",
         intKind + " from -2147483648 to 2147483647 or null but found a string"},
        {R"({"data":[{"context_window":true}]})", "$.data[0].context_window", "line 1, byte 28",
         intKind},
        {R"({"data":[{"context_window":[1]}]})", "$.data[0].context_window", "line 1, byte 28",
         intKind},
        // A repeated member must fit its field every time.
        {R"({"data":[{"id":1,"id":"a"}]})", "$.data[0].id", "line 1, byte 16", text},
        {R"({"data":1,"data":[]})", "$.data", "line 1, byte 9", array},
        {R"({"data":[{"context_window":1.5,"context_window":2}]})", "$.data[0].context_window",
         "line 1, byte 28", integer},
        // Stored texts must be valid Unicode.
        {"{\"data\":[{\"display_name\":\"a\xC3\x28\"}]}", "$.data[0].display_name",
         "line 1, byte 26", unicode},
        {"{\"data\":[{\"display_name\":\"\xC0\xAF\"}]}", "$.data[0].display_name",
         "line 1, byte 26", unicode},
        {"{\"data\":[{\"id\":\"\xED\xA0\x80\"}]}", "$.data[0].id", "line 1, byte 16", unicode},
        {"{\"data\":[{\"id\":\"\xF4\x90\x80\x80\"}]}", "$.data[0].id", "line 1, byte 16", unicode},
        {"{\"data\":[{\"id\":\"abc\xE2\x82\"}]}", "$.data[0].id", "line 1, byte 16", unicode},
        {R"({"data":[{"id":"\udc00"}]})", "$.data[0].id", "line 1, byte 16", unicode},
        {R"({"data":[{"quorvanta":{"input_modalities":["\ude00\ud83d"]}}]})",
         "$.data[0].quorvanta.input_modalities[0]", "line 1, byte 51", notJson},
        {R"({"data":[{"id":"x\ud800"}]})", "$.data[0].id", "line 1, byte 18", notJson},
        {R"({"data":[{"id":"\ud800\u0041"}]})", "$.data[0].id", "line 1, byte 17", notJson},
        // Malformed JSON, also inside skipped members.
        {"{\"data\":[{\"id\":\"a\tb\"}]}", "$.data[0].id", "line 1, byte 18", notJson},
        {R"({"data":[{"id":"a\x"}]})", "$.data[0].id", "line 1, byte 18", notJson},
        {R"({"data":[{"id":"a)", "$.data[0].id", "line 1, byte 18", notJson},
        {R"({"data" []})", "$.data", "line 1, byte 9", notJson},
        {R"({"data":[{"id":"a"} {"id":"b"}]})", "$.data[1]", "line 1, byte 21", notJson},
        {R"({'data':[]})", "$", "line 1, byte 2", notJson},
        {R"({"data":[],})", "$.data", "line 1, byte 12", notJson},
        {R"({"data":[{"id":"a"},]})", "$.data[1]", "line 1, byte 21", notJson},
        {R"({"data":[{"id":"a",}]})", "$.data[0].id", "line 1, byte 20", notJson},
        {R"({"x":[1,],"data":[]})", "$.x[1]", "line 1, byte 9", notJson},
        {R"({"data":[] /* c */})", "$.data", "line 1, byte 12", notJson},
        {R"({"x":[1,/*c*/2]})", "$.x[1]", "line 1, byte 9", notJson},
        {R"({"x":{"y":// c
1}})",
         "$.x.y", "line 1, byte 11", notJson},
        {R"({"x":01})", "$.x", "line 1, byte 7", notJson},
        {R"({"x":NaN})", "$.x", "line 1, byte 6", notJson},
        {R"({"x":-Infinity})", "$.x", "line 1, byte 7", notJson},
        {R"({"x":1.})", "$.x", "line 1, byte 8", notJson},
        {R"({"x":1.2.3})", "$.x", "line 1, byte 9", notJson},
        {R"({"x":tru})", "$.x", "line 1, byte 9", notJson},
        {R"({"x":1e})", "$.x", "line 1, byte 8", notJson},
        {R"({"x":[1e400, 1.2.3]})", "$.x[2]", "line 1, byte 17", notJson},
        // Depth: a 65th open container fails wherever it stands.
        {R"({"x":)" + Nested(64) + "}", "", "", depth},
        {R"({"data":[{"x":)" + Nested(62) + R"(,"id":"a"}]})", "", "", depth},
        // Member names in the path are shown safely.
        {R"({"we ird\u001b":[1,]})", "$['we ird\\x1B'][1]", "line 1, byte 20", notJson},
        // Lines and bytes count from 1; a CR LF line break is one line.
        {"{\r\n  \"data\": [\r\n    {\"context_window\": 1.0}\r\n  ]\r\n}",
         "$.data[0].context_window", "line 3, byte 24", integer},
        {"\xEF\xBB\xBF{\"data\":5}", "$.data", "line 1, byte 12", array},
    };
    for (const auto& c : cases) {
        try {
            auto result = ReadModelsResponse(c.Body);
            // A body that was read although it should fail is shown with the result, so that the
            // misreading can be seen in the report.
            ADD_FAILURE() << "read: " << c.Body << "\n  as: " << Describe(result);
        } catch (const ReadingFailure& failure) {
            std::string message = failure.what();
            // Searching for a piece leaves the rest of the message free, so the rows need not
            // repeat the path and place in it.
            EXPECT_NE(message.find(c.Fault), std::string::npos) << c.Body << "\n  " << message;
            if (!c.Path.empty()) {
                // The leading " at " and the closing " (" enclose the whole path. Without them
                // $.data would also match a message about $.data[0].
                EXPECT_NE(message.find(" at " + c.Path + " ("), std::string::npos)
                    << c.Body << "\n  " << message;
            }
            if (!c.Place.empty()) {
                // The brackets do the same for the place: otherwise "byte 1" would also be found
                // in "byte 12".
                EXPECT_NE(message.find("(" + c.Place + ")"), std::string::npos)
                    << c.Body << "\n  " << message;
            }
        }
    }
}

// The rows in the table above leave the place of a depth failure open; here it is checked in full.
TEST(ReadModelsResponse, DepthFailureNamesTheDeepestPlace) {
    // 64 containers open: the top-level object and 63 arrays in "x"; the 65th opens at [0].
    std::string body = R"({"x":)" + Nested(63) + "}";
    std::string deeper = R"({"x":)" + Nested(64) + "}";
    // The body right at the limit must be read. Without this check a reader with too low a limit
    // would be noticed only through the path below.
    EXPECT_NO_THROW(ReadModelsResponse(body));
    try {
        ReadModelsResponse(deeper);
        ADD_FAILURE() << "65 open containers were read";
    } catch (const ReadingFailure& failure) {
        std::string path = "$.x";
        // The first array is $.x itself and each further one is element 0 of the array around it,
        // so the 64th array has 63 indexes.
        for (int i = 0; i < 63; ++i)
            path += "[0]";
        // The text before the first array is 5 bytes long, so that array opens at byte 6 and the
        // 64th at 6 + 63 = 69.
        EXPECT_NE(std::string(failure.what()).find(" at " + path + " (line 1, byte 69)"),
                  std::string::npos)
            << failure.what();
    }
}

}  // namespace
}  // namespace quorvanta
