#include <zlib.h>

#include "install/deflate.h"

namespace vantle {

// Streaming inflate is zlib's in either twin: libdeflate has none.
struct StreamInflater::State {
    z_stream zs{};
    bool ready = false;
};

StreamInflater::StreamInflater() : state_(std::make_unique<State>()) {
    state_->ready = inflateInit2(&state_->zs, -15) == Z_OK;
}

StreamInflater::~StreamInflater() {
    if (state_->ready) inflateEnd(&state_->zs);
}

bool StreamInflater::ready() const { return state_->ready; }

void StreamInflater::feed(const void* in, std::size_t size) {
    state_->zs.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    state_->zs.avail_in = static_cast<uInt>(size);
}

bool StreamInflater::needs_input() const { return state_->zs.avail_in == 0; }

StreamInflater::Step StreamInflater::inflate_into(void* out, std::size_t room, std::size_t& produced) {
    z_stream& zs = state_->zs;
    zs.next_out = static_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced = room - zs.avail_out;
    if (rc == Z_STREAM_END) return Step::End;
    // Anything else is corrupt: damaged data, or no progress possible (the
    // input ended before the stream did).
    return rc == Z_OK ? Step::More : Step::Corrupt;
}

}  // namespace vantle
