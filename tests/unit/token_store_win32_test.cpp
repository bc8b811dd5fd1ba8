/*
 * Takes one session through the token store: clear, save twice, load, and clear again, with found
 * telling an empty store from a failed call.
 */
#include <gtest/gtest.h>

#include "backend/token_store.h"

using namespace vantle;

// The real Credential Manager (Wine's under test): one credential, replaced,
// read back, erased.
TEST(CredentialManagerTokenStore, KeepsOneSession) {
    ErrorInfo why;
    const auto store = create_token_store(why);
    ASSERT_NE(store, nullptr) << why.message;
    ErrorInfo error;
    // A credential outlives the process that saved it, so one left by an earlier run has to go
    // first.
    ASSERT_TRUE(store->clear(error)) << error.message;
    TokenSet read;
    // It starts as true so that load must set it to false itself.
    bool found = true;
    ASSERT_TRUE(store->load(read, found, error)) << error.message;
    EXPECT_FALSE(found);

    ASSERT_TRUE(store->save({"access-1", "refresh-1", "first@example.com"}, error)) << error.message;
    // The bytes C3 AB are one UTF-8 letter, which shows that text beyond ASCII survives the round
    // trip.
    ASSERT_TRUE(store->save({"access-2", "refresh-2", "zo\xC3\xAB@example.com"}, error)) << error.message;
    ASSERT_TRUE(store->load(read, found, error)) << error.message;
    EXPECT_TRUE(found);
    EXPECT_EQ(read.access_token, "access-2");
    EXPECT_EQ(read.refresh_token, "refresh-2");
    EXPECT_EQ(read.email, "zo\xC3\xAB@example.com");

    ASSERT_TRUE(store->clear(error)) << error.message;
    ASSERT_TRUE(store->clear(error)) << "erasing what is not there succeeds: " << error.message;
    ASSERT_TRUE(store->load(read, found, error)) << error.message;
    EXPECT_FALSE(found);
}
