// Runs inside scripts/with-keyring: a private session bus with an unlocked keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "backend/token_store.h"

using namespace vantle;

namespace {

// Writes a raw blob where the launcher keeps its session, as a damaged entry would look.
void store_raw_blob(const std::string& blob) {
    // The store under test has to find this entry by the same target and user values that are
    // passed below. The entry with a null name ends the attribute list.
    static const SecretSchema schema = {"test.raw",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The length is passed explicitly, so the blob is stored byte for byte, newlines included, and
    // may have no bytes at all.
    SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "application/octet-stream");
    GError* error = nullptr;
    // The attributes are a variadic list of name and value pairs, and the last nullptr ends it.
    // Storing again with the same attributes replaces the entry, so each call leaves one blob to
    // load.
    ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error,
                                                  "target", "VantleLauncher/default", "user", "vantle-launcher",
                                                  nullptr));
    secret_value_unref(value);
}

// Uses EXPECT because ASSERT needs a function that returns void. The caller must check the pointer
// itself before using it.
std::unique_ptr<TokenStore> make_store() {
    ErrorInfo reason;
    auto store = create_token_store(reason);
    EXPECT_TRUE(store) << reason.message;
    return store;
}

}  // namespace

// Walks one entry through its life: absent, saved, replaced, read through a second object and
// cleared. The first clear removes anything an earlier test left in the keyring.
TEST(SecretServiceTokenStore, SaveLoadClear) {
    auto store = make_store();
    ASSERT_TRUE(store);
    ErrorInfo error;
    ASSERT_TRUE(store->clear(error)) << error.message;
    ASSERT_TRUE(store->clear(error)) << "clearing twice succeeds";

    // Both outputs start with the opposite of what is expected, so the checks show that load sets
    // found to false and leaves the tokens alone when there is no entry.
    TokenSet tokens{"untouched", "u", "u"};
    bool found = true;
    ASSERT_TRUE(store->load(tokens, found, error));
    EXPECT_FALSE(found);
    EXPECT_EQ(tokens.access_token, "untouched");

    ASSERT_TRUE(store->save({"a", "b", "c"}, error)) << error.message;
    // The two bytes C3 A9 are one UTF-8 letter, which must come back unchanged.
    ASSERT_TRUE(store->save({"acc\xC3\xA9", "ref", "user@example.com"}, error)) << "replaces the entry";
    ASSERT_TRUE(store->load(tokens, found, error)) << error.message;
    EXPECT_TRUE(found);
    EXPECT_EQ(tokens.access_token, "acc\xC3\xA9");
    EXPECT_EQ(tokens.refresh_token, "ref");
    EXPECT_EQ(tokens.email, "user@example.com");

    // A second store object sees the same entry: it is the keyring's state, not ours.
    auto other = make_store();
    TokenSet again;
    ASSERT_TRUE(other->load(again, found, error));
    EXPECT_EQ(again.refresh_token, "ref");

    // Clears through one object and loads through the other, so a copy cached in either of them
    // would show up here.
    ASSERT_TRUE(store->clear(error));
    ASSERT_TRUE(other->load(again, found, error));
    EXPECT_FALSE(found);
}

TEST(SecretServiceTokenStore, BlobEdgeCases) {
    auto store = make_store();
    ASSERT_TRUE(store);
    ErrorInfo error;
    bool found = false;
    TokenSet tokens;

    // Two newlines separate three empty fields. That is a well-formed blob, so load succeeds and
    // reports the entry as found.
    store_raw_blob("\n\n");
    ASSERT_TRUE(store->load(tokens, found, error));
    EXPECT_TRUE(found);
    EXPECT_EQ(tokens.access_token + tokens.refresh_token + tokens.email, "");

    // A blob needs two newlines: "only\none" has one and "none" has none, so both are refused.
    // found is reset to false first, to show that load sets it to true even when it fails. That is
    // how a caller tells a damaged entry from a missing one.
    for (const std::string bad : {"only\none", "none", ""}) {
        store_raw_blob(bad);
        found = false;
        error = {};
        EXPECT_FALSE(store->load(tokens, found, error)) << bad;
        EXPECT_TRUE(found);
        EXPECT_EQ(error.message, "stored token blob is malformed");
    }
    // Clearing has to work on a malformed entry too, and it leaves the keyring empty for the next
    // test.
    ASSERT_TRUE(store->clear(error));
}
