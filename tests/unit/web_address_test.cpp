#include <gtest/gtest.h>

#include "core/web_address.h"

using namespace vantle;

TEST(WebAddress, OnlyHttpAndHttpsWithAHost) {
    const struct {
        const char* url;
        bool fetched;
    } cases[] = {
        {"http://127.0.0.1:5000/versions", true},
        {"https://files.example.com/a.zip?sig=x", true},
        {"HTTPS://Example.com", true},
        {"http://user:pw@mirror.example/", true},
        {"http://[::1]:8080/x", true},
        {"gopher://127.0.0.1:6379/_SET", false},
        {"file:///etc/passwd", false},
        {"ftp://host/a.zip", false},
        {"dict://host:11211/", false},
        {"http://", false},
        {"http://[::1", false},
        {"http:///path", false},
        {"http://host/a b", false},
        {"http://host/\x01", false},
        {"127.0.0.1:5000", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_web_address(c.url), c.fetched) << c.url;
    EXPECT_EQ(web_address_refusal("gopher://127.0.0.1:6379/_SET"),
              "only http:// and https:// addresses are used; this one is gopher://");
}

TEST(WebAddress, CredentialsNeverShown) {
    EXPECT_EQ(without_credentials("http://user:S3cret@mirror.example:8080/files/a.zip"),
              "http://mirror.example:8080/files/a.zip");
    EXPECT_EQ(without_credentials("https://host/a@b"), "https://host/a@b") << "an @ in the path is no credential";
    EXPECT_EQ(without_credentials("https://host"), "https://host");
    EXPECT_EQ(web_address_refusal("ftp://user:S3cret@host/").find("S3cret"), std::string::npos);
}
