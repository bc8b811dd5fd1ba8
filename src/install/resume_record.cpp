#include "install/resume_record.h"

#include <algorithm>

#include "core/files.h"
#include "core/json.h"

namespace vantle {

bool load_resume_record(const std::string& path, ResumeRecord& record) {
    std::string text;
    if (!read_text_file(path, text)) return false;
    JsonValue doc;
    std::string error;
    if (!parse_json(text, doc, error)) return false;
    record.url = get_string(doc, "url");
    record.total_bytes = get_int64(doc, "total_bytes", -1);
    record.chunks_done.clear();
    if (const JsonValue* done = find_member(doc, "chunks_done"); done && done->is_array()) {
        for (const JsonValue& flag : done->items) record.chunks_done.push_back(flag.is_bool() && flag.boolean);
    }
    return true;
}

bool save_resume_record(const std::string& path, const ResumeRecord& record) {
    JsonValue doc = JsonValue::object();
    JsonValue& done = doc.set("chunks_done", JsonValue::array());
    for (const bool flag : record.chunks_done) done.push(JsonValue::from_bool(flag));
    doc.set("total_bytes", JsonValue::from_int(record.total_bytes));
    doc.set("url", JsonValue::from_string(record.url));
    std::string error;
    return write_text_file_atomic(path, to_json_text(doc, 2), error);
}

ChunkRange chunk_range(std::int64_t total, int count, int index) {
    const std::int64_t size = (total + count - 1) / count;
    const std::int64_t first = index * size;
    const std::int64_t end = std::min<std::int64_t>((index + 1) * size, total);
    return {first, end - 1};
}

int effective_chunk_count(std::int64_t total, int requested) {
    const int n = std::clamp(requested, 1, 16);
    if (total <= 0) return n;
    // With chunks of ceil(total / n) bytes, only ceil(total / size) of them hold any byte.
    const std::int64_t size = (total + n - 1) / n;
    return static_cast<int>((total + size - 1) / size);
}

std::int64_t bandwidth_share(std::int64_t limit_kbps, int transfers) {
    if (limit_kbps <= 0) return 0;
    return std::max<std::int64_t>(1, limit_kbps / std::max(1, transfers));
}

}  // namespace vantle
