// HTTPS against a local TLS server whose certificate authority is trusted the
// standard way (SSL_CERT_FILE); verification is never switched off.
#include <gtest/gtest.h>

#include "backend/backend_client.h"
#include "support/dev_backend.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::DevBackend;
using vantle::test::ScopedEnv;
using vantle::test::TempDir;

namespace {

bool make_certificates(const TempDir& dir) {
    const std::string d = dir.path();
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vantle Test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf 2>/dev/null && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj '/CN=Other CA' "
        "2>/dev/null";
    // The shell returns the status of the last command it ran, so 0 means that all the files were
    // written.
    return std::system(script.c_str()) == 0;
}

}  // namespace

// One client is kept for all three trust settings, and it is created before any of them is set.
// The test therefore also requires that a change of SSL_CERT_FILE takes effect on the next
// request.
TEST(Tls, TrustedCertificateAuthorityWorksUntrustedIsOffline) {
    TempDir dir;
    ASSERT_TRUE(make_certificates(dir));
    DevBackend backend({"--tls-cert", dir / "server.pem", "--tls-key", dir / "server.key"});
    ASSERT_TRUE(backend.running());
    ASSERT_EQ(backend.url().rfind("https://127.0.0.1:", 0), 0u);

    HttpClient http;
    LauncherConfig config;
    config.backend_url = backend.url();
    config.data_root = dir / "data";
    BackendClient client(config, http, nullptr);
    Manifest manifest;
    ErrorInfo e;
    {
        ScopedEnv trust("SSL_CERT_FILE", (dir / "ca.pem").c_str());
        ASSERT_TRUE(client.fetch_manifest("", manifest, e)) << e.message;
        EXPECT_FALSE(manifest.versions.empty());
    }
    {
        ScopedEnv trust("SSL_CERT_FILE", (dir / "other.pem").c_str());
        // Clears what the first fetch may have left, so the code checked below comes from this
        // fetch.
        e = {};
        EXPECT_FALSE(client.fetch_manifest("", manifest, e));
        EXPECT_EQ(e.code, ErrorCode::NET_OFFLINE);
        // Matches only up to the opening bracket, since the reason that follows depends on the TLS
        // library.
        EXPECT_NE(e.message.find("Could not reach the backend at " + backend.url() + " ("), std::string::npos);
    }
    {
        // Debian's own CA store does not know the test authority either.
        ScopedEnv trust("SSL_CERT_FILE", nullptr);
        // Status 0 means that no HTTP answer came back, so the handshake failed before any reply.
        EXPECT_EQ(http.get(backend.url() + "/versions", "").status, 0);
    }
}
