#include <gtest/gtest.h>

#include "backend/backend_client.h"
#include "backend/http_client.h"
#include "backend/token_store.h"

using namespace vantle;

TEST(HttpHeaders, ParsesLengthAndRanges) {
    const struct {
        std::string line;
        std::int64_t length;
        bool ranges;
    } cases[] = {
        {"Content-Length: 1234\r\n", 1234, false},
        {"CONTENT-LENGTH: 1234\r\n", 1234, false},
        {"content-length:99\r\n", 99, false},
        {"Content-Length: abc\r\n", -1, false},
        {"Content-Length: 99999999999999999999\r\n", -1, false},
        {"Accept-Ranges: bytes\r\n", -1, true},
        {"Accept-Ranges: none\r\n", -1, false},
        {"Accept-Ranges: Bytes\r\n", -1, false},
        {"X-Other: bytes\r\n", -1, false},
        {"HTTP/1.1 200 OK\r\n", -1, false},
    };
    for (const auto& c : cases) {
        HttpResponse r;
        HttpClient::parse_header_line(c.line, r);
        EXPECT_EQ(r.content_length, c.length) << c.line;
        EXPECT_EQ(r.accept_ranges, c.ranges) << c.line;
    }
}

TEST(TokenBlob, EncodeAndDecode) {
    EXPECT_EQ(encode_token_blob({"a", "b", "c"}), "a\nb\nc");
    const struct {
        std::string blob;
        bool ok;
        TokenSet tokens;
    } cases[] = {
        {"a\nb\nc", true, {"a", "b", "c"}},
        {"\n\n", true, {"", "", ""}},
        {"a\nb\nc\nd", true, {"a", "b", "c\nd"}},
        {"a\nb", false, {}},
        {"ab", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        TokenSet t{"x", "y", "z"};
        EXPECT_EQ(decode_token_blob(c.blob, t), c.ok) << c.blob;
        if (c.ok) {
            EXPECT_EQ(t.access_token, c.tokens.access_token);
            EXPECT_EQ(t.refresh_token, c.tokens.refresh_token);
            EXPECT_EQ(t.email, c.tokens.email);
        }
    }
}

TEST(BackendUrls, MakeUrlAndSegments) {
    HttpClient http;
    LauncherConfig config;
    config.backend_url = "http://h:1//";
    BackendClient client(config, http, nullptr);
    EXPECT_EQ(client.make_url("/versions"), "http://h:1/versions");
    EXPECT_EQ(percent_encode_segment("dev-1_a.b~"), "dev-1_a.b~");
    EXPECT_EQ(percent_encode_segment("../x y/%"), "..%2Fx%20y%2F%25");
}

TEST(BackendErrors, StatusMapping) {
    HttpClient http;
    LauncherConfig config;
    config.backend_url = "https://b.example//";
    BackendClient client(config, http, nullptr);
    const struct {
        int status;
        std::string body, error;
        ErrorCode code;
        std::string message;
    } cases[] = {
        {0, "", "Connection refused", ErrorCode::NET_OFFLINE,
         "Could not reach the backend at https://b.example// (Connection refused). Check your connection and that the "
         "backend is running."},
        {503, R"({"error":"rate_limited","message":"x"})", "", ErrorCode::BACKEND_UNAVAILABLE,
         "The backend returned an error (HTTP 503). Try again shortly."},
        {403, R"({"error":"version_not_found","message":"Nope."})", "", ErrorCode::VERSION_NOT_FOUND, "Nope."},
        // Something at that address that is no backend says so, with what came back.
        {404, "<html>\n  <head><title>404 Not\x1b[2J Found</title>", "", ErrorCode::NOT_A_BACKEND,
         "The backend URL https://b.example// answered, but not as a Vantle backend does (HTTP 404, \"<html> <head>"
         "<title>404 Not[2J Found</title>\"). Check the address: `vantle config get base_url`, or Settings in the "
         "window."},
        {429, R"({"error":"rate_limited"})", "", ErrorCode::AUTH_RATE_LIMITED, "The backend returned HTTP 429."},
        {400, R"({"error":"too_many_attempts","message":""})", "", ErrorCode::AUTH_INVALID_CODE,
         "The backend returned HTTP 400."},
        {400, R"({"error":"INVALID_CODE","message":"m"})", "", ErrorCode::UNKNOWN, "m"},
        {401, R"(["invalid_token"])", "", ErrorCode::NOT_A_BACKEND,
         "The backend URL https://b.example// answered, but not as a Vantle backend does (HTTP 401, "
         "\"[\"invalid_token\"]\"). Check the address: `vantle config get base_url`, or Settings in the window."},
        {201, R"({"error":5,"message":7})", "", ErrorCode::UNKNOWN, "The backend returned HTTP 201."},
    };
    for (const auto& c : cases) {
        HttpResponse r;
        r.status = c.status;
        r.body = c.body;
        r.error = c.error;
        const ErrorInfo e = client.map_http_error(r);
        EXPECT_EQ(e.code, c.code) << c.status << " " << c.body;
        EXPECT_EQ(e.message, c.message) << c.status << " " << c.body;
    }
}

// The verbose log names each exchange but never what could sign someone in:
// a signed address's query or user:password@ are left out.
TEST(ExchangeLog, NamesTheExchangeWithoutItsSecrets) {
    HttpResponse ok;
    ok.status = 206;
    EXPECT_EQ(describe_exchange("GET", "https://files.example/e/1.0.zip?sig=SECRET&exp=1", "0-99", ok, 100, 12),
              "GET https://files.example/e/1.0.zip?\xE2\x80\xA6 bytes=0-99 \xE2\x86\x92 206, 100 bytes in 12 ms");
    HttpResponse moved;
    moved.status = 302;
    moved.location = "https://cdn.example/x?token=SECRET";
    const std::string redirect = describe_exchange("GET", "https://user:pass@files.example/x", {}, moved, 0, 3);
    EXPECT_EQ(redirect.find("SECRET"), std::string::npos) << redirect;
    EXPECT_EQ(redirect.find("pass"), std::string::npos) << redirect;
    EXPECT_NE(redirect.find("302 (to https://cdn.example/x?"), std::string::npos) << redirect;
    HttpResponse refused;
    refused.error = "Connection refused";
    EXPECT_NE(describe_exchange("POST", "http://127.0.0.1:1/auth/refresh", {}, refused, 0, 1)
                  .find("POST http://127.0.0.1:1/auth/refresh \xE2\x86\x92 failed: Connection refused"),
              std::string::npos);
}
