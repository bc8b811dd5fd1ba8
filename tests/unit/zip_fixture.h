#pragma once
// What the archive tests share: an archive written to a temporary folder and
// unpacked next to it, and entries made short.
#include <gtest/gtest.h>

#include <string>

#include "install/zip_extractor.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

namespace vantle::test {

struct ZipFixture {
    TempDir dir;
    std::string zip = dir / "a.zip";
    std::string out = dir / "out";

    std::string extract(const std::string& bytes) {
        write_file(zip, bytes);
        ErrorInfo e;
        if (ZipExtractor::extract(zip, out, e)) return "ok";
        EXPECT_EQ(e.code, ErrorCode::INSTALL_FAILED);
        return e.message;
    }
};

inline devbackend::ZipEntry file(const std::string& name, const std::string& content, bool deflate = true) {
    devbackend::ZipEntry e;
    e.name = name;
    e.content = content;
    e.deflate = deflate;
    return e;
}

inline devbackend::ZipEntry symlink_entry(const std::string& name, const std::string& target) {
    devbackend::ZipEntry e = file(name, target, false);
    e.symlink = true;
    e.mode = 0777;
    return e;
}


}  // namespace vantle::test
