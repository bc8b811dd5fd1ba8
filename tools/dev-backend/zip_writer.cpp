/*
 * Builds ZIP archives byte by byte, in a string or straight into a file, with zlib supplying raw
 * deflate data and CRCs. An entry goes out as a local header, its data and an optional descriptor,
 * and leaves a Record behind; finish_archive then turns the Records into the central directory and
 * end records. Both routes see their output only through a Sink's write and offset. With
 * ZipFileWriter, entries come first and finish comes last, since it writes the directory and gives
 * up the file.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>

namespace vantle::devbackend {
namespace {

// Stands in a 32-bit field whose real value sits in a ZIP64 field. A value equal to it would be
// misread, so the limit tests use >=.
constexpr std::uint32_t kMore32 = 0xFFFFFFFF;

// Low byte first, as ZIP requires; bits above the sixteenth are dropped. Through put32, 0x04034b50
// comes out as 50 4B 03 04.
void put16(std::string& out, std::uint64_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, v & 0xFFFFFFFF);
    put32(out, v >> 32);
}

std::string raw_deflate(const std::string& data) {
    z_stream zs{};
    // Negative window bits give bare deflate data without zlib's header and trailer, which ZIP
    // entries must not contain.
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst case for a single call, so one Z_FINISH pass needs no loop; the
    // excess is cut off afterwards.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// What the central directory says of one entry.
struct Record {
    std::string name;
    std::uint32_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t offset = 0;
    std::uint32_t unix_mode = 0;
    std::uint16_t flags = 0;  // 0x0008: a data descriptor follows the data
};

// Archive bytes collected in memory or appended to a file.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const std::string& bytes) = 0;
    // Position of the next byte to be written, so it must be read before the write whose start is
    // to be recorded.
    virtual std::uint64_t offset() const = 0;
};

// The local header: sizes that do not fit (or all of them, when forced) go
// into a ZIP64 extra field.
std::string local_header(const Record& r, bool zip64) {
    std::string out;
    put32(out, 0x04034b50);
    const bool described = (r.flags & 0x0008) != 0;
    put16(out, zip64 ? 45 : 20);  // version needed
    put16(out, r.flags);
    put16(out, r.method);
    put16(out, 0);       // time
    put16(out, 0x5821);  // date: 2024-01-01
    // With a descriptor, the CRC and sizes are zero here and follow the data instead.
    put32(out, described ? 0 : r.crc);
    put32(out, described ? 0 : zip64 ? kMore32 : r.compressed);
    put32(out, described ? 0 : zip64 ? kMore32 : r.uncompressed);
    put16(out, r.name.size());
    // 2 bytes of id, 2 of length and two 8-byte sizes make 20.
    put16(out, zip64 ? 20 : 0);
    out += r.name;
    if (zip64) {
        put16(out, 0x0001);
        put16(out, 16);
        put64(out, r.uncompressed);
        put64(out, r.compressed);
    }
    return out;
}

std::string central_header(const Record& r, bool force) {
    // Only the fields that overflow go into the extra field, in this fixed order, because a reader
    // finds them by which 32-bit fields hold the marker. With only the offset too large, extra is
    // 8 bytes and the length written below is 12.
    const bool big_u = force || r.uncompressed >= kMore32;
    const bool big_c = force || r.compressed >= kMore32;
    const bool big_o = force || r.offset >= kMore32;
    std::string extra;
    if (big_u) put64(extra, r.uncompressed);
    if (big_c) put64(extra, r.compressed);
    if (big_o) put64(extra, r.offset);
    std::string out;
    put32(out, 0x02014b50);
    put16(out, (3u << 8) | 45u);  // made by Unix
    put16(out, extra.empty() ? 20 : 45);
    put16(out, r.flags);
    put16(out, r.method);
    put16(out, 0);
    put16(out, 0x5821);
    put32(out, r.crc);
    put32(out, big_c ? kMore32 : r.compressed);
    put32(out, big_u ? kMore32 : r.uncompressed);
    put16(out, r.name.size());
    put16(out, extra.empty() ? 0 : extra.size() + 4);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    // The Unix mode fills the upper half of the external attributes: 0100644 becomes 0x81A40000.
    put32(out, std::uint64_t{r.unix_mode} << 16);
    put32(out, big_o ? kMore32 : r.offset);
    out += r.name;
    if (!extra.empty()) {
        put16(out, 0x0001);
        put16(out, extra.size());
        out += extra;
    }
    return out;
}

void finish_archive(Sink& sink, const std::vector<Record>& records, const ZipOptions& options) {
    const std::uint64_t directory_offset = sink.offset();
    std::string directory;
    for (const Record& r : records) directory += central_header(r, options.force_zip64);
    sink.write(directory);
    const std::uint64_t count = records.size();
    // One value over its limit moves them all to the ZIP64 record, and the classic end record then
    // carries markers throughout.
    const bool zip64 = options.force_zip64 || count >= 0xFFFF || directory_offset >= kMore32 || directory.size() >= kMore32;
    std::string end;
    if (zip64) {
        const std::uint64_t record_offset = directory_offset + directory.size();
        put32(end, 0x06064b50);
        // The whole record is 56 bytes, less the 4-byte signature and this 8-byte field.
        put64(end, 44);  // the record's size after this field
        put16(end, (3u << 8) | 45u);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, directory.size());
        put64(end, directory_offset);
        put32(end, 0x07064b50);
        put32(end, 0);
        // The locator points back at the ZIP64 end record, which starts right behind the
        // directory.
        put64(end, record_offset);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, zip64 ? 0xFFFF : count);
    put16(end, zip64 ? 0xFFFF : count);
    put32(end, zip64 ? kMore32 : directory.size());
    put32(end, zip64 ? kMore32 : directory_offset);
    put16(end, options.comment.size() & 0xFFFF);
    end += options.comment;
    sink.write(end);
}

Record add_entry(Sink& sink, const ZipEntry& e, bool force) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    const bool deflated = e.deflate && !folder && !e.symlink && !e.content.empty();
    const std::string data = deflated ? raw_deflate(e.content) : e.content;
    Record r;
    r.name = e.name;
    // Taken over the content before compression, whatever size or method the entry declares.
    r.crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
    r.offset = sink.offset();
    // A declared method changes only the number in the headers; the data stays as deflated
    // decided. A negative value means no override.
    r.method = e.declared_method >= 0 ? static_cast<std::uint32_t>(e.declared_method) : (deflated ? 8u : 0u);
    r.compressed = data.size();
    r.uncompressed = e.declared_size >= 0 ? static_cast<std::uint64_t>(e.declared_size) : e.content.size();
    // The type bits come from the trailing slash or the symlink flag, and only the permission bits
    // of e.mode are kept.
    r.unix_mode = (folder ? 0040000u : e.symlink ? 0120000u : 0100000u) | (e.mode & 0777u);
    if (e.descriptor != 0) r.flags = 0x0008;
    const bool zip64 = force || r.uncompressed >= kMore32 || r.compressed >= kMore32;
    sink.write(local_header(r, zip64));
    sink.write(data);
    if (e.descriptor != 0) {
        std::string descriptor;
        // 16 is the length with the signature; any other nonzero value gives the 12-byte form
        // without it.
        if (e.descriptor == 16) put32(descriptor, 0x08074b50);
        put32(descriptor, r.crc);
        put32(descriptor, r.compressed);
        put32(descriptor, r.uncompressed);
        sink.write(descriptor);
    }
    return r;
}

class StringSink final : public Sink {
public:
    void write(const std::string& bytes) override { out += bytes; }
    std::uint64_t offset() const override { return out.size(); }
    std::string out;
};

}  // namespace

std::string build_zip(const std::vector<ZipEntry>& entries, const ZipOptions& options) {
    StringSink sink;
    std::vector<Record> records;
    for (const ZipEntry& e : entries) records.push_back(add_entry(sink, e, options.force_zip64));
    finish_archive(sink, records, options);
    // The move is needed because a member of a local object is not moved implicitly on return.
    return std::move(sink.out);
}

struct ZipFileWriter::Central {
    Record record;
};

ZipFileWriter::ZipFileWriter(const std::string& path, ZipOptions options)
    : file_(std::fopen(path.c_str(), "wb")), options_(std::move(options)) {
    // A failed open is only remembered here; finish reports it.
    failed_ = file_ == nullptr;
}

ZipFileWriter::~ZipFileWriter() {
    if (file_) std::fclose(file_);
}

void ZipFileWriter::write(const std::string& bytes) {
    if (!file_ || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    offset_ += bytes.size();
}

// The qualified name reaches the free function, which this member would otherwise hide.
void ZipFileWriter::local_header(const Central& c, bool zip64_sizes) { write(devbackend::local_header(c.record, zip64_sizes)); }

void ZipFileWriter::add(const ZipEntry& entry) {
    StringSink sink;
    Record r = add_entry(sink, entry, options_.force_zip64);
    // The temporary sink starts empty, so add_entry recorded 0. The file position must replace it
    // before write advances offset_.
    r.offset = offset_;
    write(sink.out);
    central_.push_back({std::move(r)});
}

// Streams the entry in 1 MiB blocks, so memory use does not grow with size.
void ZipFileWriter::add_filled(const std::string& name, std::uint64_t size, char byte) {
    // The header goes first with its sizes as ZIP64 fields, then is written
    // again over itself once the deflated size and the CRC are known.
    Central c;
    c.record.name = name;
    c.record.method = 8;
    c.record.uncompressed = size;
    c.record.offset = offset_;
    c.record.unix_mode = 0100644;
    // Forcing ZIP64 keeps the header's length the same on both passes, so the rewrite cannot run
    // into the data.
    local_header(c, true);
    const std::string block(1 << 20, byte);
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(1 << 20, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t left = size;;) {
        const auto take = static_cast<uInt>(std::min<std::uint64_t>(block.size(), left));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), take);
        left -= take;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        zs.avail_in = take;
        // left is already reduced, so the last block carries Z_FINISH: 2.5 MiB goes in as 1, 1 and
        // 0.5. A size of 0 still makes one pass and yields a valid empty stream.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        // A full output buffer may mean more is pending, and finishing must go on until
        // Z_STREAM_END.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&zs, flush);
            write(out.substr(0, out.size() - zs.avail_out));
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0) break;
    }
    c.record.compressed = zs.total_out;
    c.record.crc = static_cast<std::uint32_t>(crc);
    deflateEnd(&zs);
    if (file_) {
        const std::string header = devbackend::local_header(c.record, true);
        // Bypasses write, since these bytes replace old ones and must not advance offset_. The
        // seek to the end puts later entries back behind the data.
        if (fseeko(file_, static_cast<off_t>(c.record.offset), SEEK_SET) != 0 ||
            std::fwrite(header.data(), 1, header.size(), file_) != header.size() || fseeko(file_, 0, SEEK_END) != 0)
            failed_ = true;
    }
    central_.push_back(std::move(c));
}

bool ZipFileWriter::finish() {
    // The directory goes through this writer, at its offset.
    struct Through final : Sink {
        ZipFileWriter& writer;
        explicit Through(ZipFileWriter& w) : writer(w) {}
        void write(const std::string& bytes) override { writer.write(bytes); }
        std::uint64_t offset() const override { return writer.offset_; }
    } through(*this);
    std::vector<Record> records;
    for (const Central& c : central_) records.push_back(c.record);
    finish_archive(through, records, options_);
    // fclose flushes buffered bytes, so a write error may show up only in its result.
    const bool ok = !failed_ && file_ && std::fclose(file_) == 0;
    // Keeps the destructor from closing the file a second time.
    file_ = nullptr;
    return ok;
}

}  // namespace vantle::devbackend
