// TokenStore on the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "backend/token_store.h"

namespace vantle {
namespace {

// This target and user pair is the key of the stored item. Saving, loading and clearing must pass
// the same pair; changing either one leaves an already stored session unfound.
constexpr const char* kTarget = "VantleLauncher/default";
constexpr const char* kUser = "vantle-launcher";
constexpr std::chrono::seconds kCallDeadline{5};

const SecretSchema* token_schema() {
    // Static, so the pointer handed out stays valid between calls. The flag makes lookups match on
    // the attributes alone, not on the schema's name, and the null name ends the attribute list.
    static const SecretSchema schema = {
        "org.vantle.Launcher.Session",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// A cancellable that cancels itself after a deadline, so no libsecret call
// can hang on a prompt that nobody answers.
class Deadline {
public:
    // The thread starts in the body, once the mutex, condition variable and flag it uses have been
    // initialised.
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        timer_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            // The predicate covers spurious wake-ups and a `done_` set before the wait begins. It
            // is false here only when the limit has passed with the work unfinished.
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    // The order matters: set the flag under the lock, wake the timer, join it, and only then drop
    // the cancellable, which the thread may still be cancelling. Destroying a thread that was not
    // joined would end the process.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        timer_.join();
        g_object_unref(cancellable_);
    }
    // The timer thread holds `this`, so the object must stay where it was built.
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread timer_;
};

// Takes ownership of `error`: the text is copied before the error is freed, and the caller must
// not use the pointer afterwards. Null is accepted and gives "unknown error".
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Holds no state of its own: each operation talks to the service afresh under its own deadline,
// and a cancelled call comes back as an ordinary libsecret error.
class SecretServiceTokenStore final : public TokenStore {
public:
    bool save(const TokenSet& tokens, ErrorInfo& error) override {
        const std::string blob = encode_token_blob(tokens);
        Deadline deadline(kCallDeadline);
        SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "application/octet-stream");
        GError* err = nullptr;
        // An item with the same attributes is replaced, so repeated saves keep a single session.
        // The final null ends the attribute list.
        const gboolean ok = secret_password_store_binary_sync(token_schema(), SECRET_COLLECTION_DEFAULT,
                                                              "Vantle Launcher session", value, deadline.get(), &err,
                                                              "target", kTarget, "user", kUser, nullptr);
        // Released before the result is looked at, so success and failure both free it.
        secret_value_unref(value);
        if (!ok) {
            error.set(ErrorCode::UNKNOWN, "Secret Service store failed, libsecret error: " + take_message(err));
            return false;
        }
        return true;
    }

    bool load(TokenSet& tokens, bool& found, ErrorInfo& error) override {
        Deadline deadline(kCallDeadline);
        GError* err = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(token_schema(), deadline.get(), &err, "target", kTarget,
                                                                "user", kUser, nullptr);
        // Must come before the test of `value`, which is null both on failure and when nothing is
        // stored.
        if (err) {
            error.set(ErrorCode::UNKNOWN, "Secret Service read failed, libsecret error: " + take_message(err));
            return false;
        }
        if (!value) {
            found = false;
            return true;
        }
        // Set before decoding, so a malformed blob fails with `found` true: something is stored,
        // but it cannot be read.
        found = true;
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        // Copied with its explicit length, because `data` belongs to `value` and is gone after the
        // unref.
        const std::string blob(data, length);
        secret_value_unref(value);
        // Decoded aside, so the caller's tokens change only on success.
        TokenSet decoded;
        if (!decode_token_blob(blob, decoded)) {
            error.set(ErrorCode::UNKNOWN, "stored token blob is malformed");
            return false;
        }
        tokens = std::move(decoded);
        return true;
    }

    bool clear(ErrorInfo& error) override {
        Deadline deadline(kCallDeadline);
        GError* err = nullptr;
        // The result is ignored on purpose: false without an error means that no item matched,
        // which counts as cleared.
        secret_password_clear_sync(token_schema(), deadline.get(), &err, "target", kTarget, "user", kUser, nullptr);
        if (err) {
            error.set(ErrorCode::UNKNOWN, "Secret Service delete failed, libsecret error: " + take_message(err));
            return false;
        }
        return true;
    }
};

// Whether a usable Secret Service answers: a session bus, an owner of
// org.freedesktop.secrets, and an unlocked default collection.
bool secret_service_usable(ErrorInfo& reason) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
        reason.set(ErrorCode::AUTH_OFFLINE, "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        return false;
    }
    // One deadline spans all the steps below, so together they get 1.5 seconds rather than 1.5
    // seconds each.
    Deadline deadline(std::chrono::milliseconds(1500));
    GError* err = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &err);
    if (!connection) {
        reason.set(ErrorCode::AUTH_OFFLINE, "cannot connect to the D-Bus session bus: " + take_message(err));
        return false;
    }
    // Asks the bus itself whether the name has an owner. Calling the service directly could make
    // the bus start it; this way one that is merely installed counts as absent.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, deadline.get(),
                                                  &err);
    g_object_unref(connection);
    if (!reply) {
        reason.set(ErrorCode::AUTH_OFFLINE, "cannot ask the session bus for the Secret Service: " + take_message(err));
        return false;
    }
    gboolean owned = FALSE;
    // "(b)" writes a gboolean, which is wider than a C++ bool, so `owned` must keep that type.
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned) {
        reason.set(ErrorCode::AUTH_OFFLINE, "no Secret Service (keyring) is running on the session bus");
        return false;
    }
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, deadline.get(), &err);
    if (!service) {
        reason.set(ErrorCode::AUTH_OFFLINE, "cannot open the Secret Service: " + take_message(err));
        return false;
    }
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, deadline.get(), &err);
    g_object_unref(service);
    if (!collection) {
        // Null without an error means that no collection has the default alias, so the two cases
        // get different texts.
        reason.set(ErrorCode::AUTH_OFFLINE, err ? "cannot open the default keyring: " + take_message(err) : "the Secret Service has no default keyring");
        return false;
    }
    // Read before the unref, which may free the collection. A locked keyring is turned down
    // because using it would need an unlock prompt.
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) {
        reason.set(ErrorCode::AUTH_OFFLINE, "the default keyring is locked");
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<TokenStore> create_token_store(ErrorInfo& reason) {
    // Checked once, at creation. A keyring locked later shows up as an error from the store's own
    // operations.
    if (!secret_service_usable(reason)) return nullptr;
    return std::make_unique<SecretServiceTokenStore>();
}

}  // namespace vantle
