/*
 * Checks which body length a response head announces, using only its status and headers. Each row
 * of one table feeds AnnouncedBodyLength a head with an empty body and expects a length, no
 * length, or a RequestFailure with an exact text. Equal repeated values collapse into one, while
 * differing or malformed ones are refused. Heads that are chunked or whose status rules out a body
 * give no length, even when their Content-Length values are broken.
 */
#include "platform/http_transport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/failure.hpp"

namespace quorvanta {
namespace {

constexpr const char* kInvalid = "Weird server reply: Invalid Content-Length: value.";
constexpr const char* kDisagree = "Weird server reply: the Content-Length values disagree.";

// Length and Failure exclude each other: a row with a failure text leaves Length empty. Both empty
// means that the head is accepted but announces nothing.
struct FramingCase {
    const char* Name;
    std::int32_t Status;
    std::vector<HttpHeader> Headers;
    std::optional<std::uint64_t> Length;  // when no failure is expected
    const char* Failure;                  // nullptr: none
};

TEST(AnnouncedBodyLength, ContentLengthFramesTheBodyOnlyWhenItIsUnambiguous) {
    const FramingCase cases[] = {
        {"no header", 200, {{"Content-Type", "application/json"}}, std::nullopt, nullptr},
        {"one value", 200, {{"Content-Length", "100"}}, 100, nullptr},
        {"name in any case", 200, {{"content-LENGTH", "7"}}, 7, nullptr},
        {"zero", 200, {{"Content-Length", "0"}}, 0, nullptr},
        {"leading zeros", 200, {{"Content-Length", "007"}, {"Content-Length", "7"}}, 7, nullptr},
        {"repeated, equal", 200, {{"Content-Length", "3"}, {"Content-Length", "3"}}, 3, nullptr},
        {"list, equal", 200, {{"Content-Length", "3, 3 ,\t3"}}, 3, nullptr},
        {"largest", 200, {{"Content-Length", "18446744073709551615"}}, UINT64_MAX, nullptr},
        // The first and the last of them win in different HTTP stacks: neither may decide.
        {"repeated, first smaller",
         200,
         {{"Content-Length", "3"}, {"Content-Length", "5"}},
         std::nullopt,
         kDisagree},
        {"repeated, first larger",
         200,
         {{"Content-Length", "5"}, {"Content-Length", "3"}},
         std::nullopt,
         kDisagree},
        {"list", 200, {{"Content-Length", "3, 5"}}, std::nullopt, kDisagree},
        {"list after an equal header",
         200,
         {{"Content-Length", "3"}, {"Content-Length", "3,4"}},
         std::nullopt,
         kDisagree},
        {"not a number", 200, {{"Content-Length", "x3"}}, std::nullopt, kInvalid},
        {"empty", 200, {{"Content-Length", ""}}, std::nullopt, kInvalid},
        {"negative", 200, {{"Content-Length", "-1"}}, std::nullopt, kInvalid},
        {"sign", 200, {{"Content-Length", "+3"}}, std::nullopt, kInvalid},
        {"blank inside", 200, {{"Content-Length", "1 0"}}, std::nullopt, kInvalid},
        {"empty list element", 200, {{"Content-Length", "3,"}}, std::nullopt, kInvalid},
        {"too large", 200, {{"Content-Length", "18446744073709551616"}}, std::nullopt, kInvalid},
        // A transfer coding overrides Content-Length, and these statuses have no body at all.
        {"chunked",
         200,
         {{"Transfer-Encoding", "chunked"}, {"Content-Length", "1"}, {"Content-Length", "2"}},
         std::nullopt,
         nullptr},
        {"204", 204, {{"Content-Length", "100"}, {"Content-Length", "x"}}, std::nullopt, nullptr},
        {"304", 304, {{"Content-Length", "1, 2"}}, std::nullopt, nullptr},
        {"interim", 100, {{"Content-Length", "1, 2"}}, std::nullopt, nullptr},
        {"other statuses have bodies", 404, {{"Content-Length", "1, 2"}}, std::nullopt, kDisagree},
    };
    // Values are compared as numbers, so "007" and "7" agree on 7. The largest row is 2^64 - 1;
    // one more no longer fits in 64 bits and must be reported as invalid instead of wrapping to 0.
    for (const auto& c : cases) {
        HttpResponse head{c.Status, "Reason", c.Headers, ""};
        try {
            std::optional<std::uint64_t> length = AnnouncedBodyLength(head);
            // Reached only when nothing was thrown, so a row that names a failure text fails here.
            EXPECT_EQ(c.Failure, nullptr) << c.Name << ": no failure";
            EXPECT_EQ(length, c.Length) << c.Name;
        } catch (const RequestFailure& failure) {
            // An unexpected failure ends the test at this point and prints its text; the
            // comparison below then has a real string to work with.
            ASSERT_NE(c.Failure, nullptr) << c.Name << ": " << failure.what();
            EXPECT_STREQ(failure.what(), c.Failure) << c.Name;
        }
    }
}

}  // namespace
}  // namespace quorvanta
