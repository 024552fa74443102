// SPDX-License-Identifier: MIT
#include <bankjoin/tool/input_cache.h>

#include <sys/stat.h>

namespace bankjoin {

// Opens and loads inputs so that one whose bytes come only once can still be read again. Both
// readers look for the name in the cache first, but only open_image puts a stream there, so for a
// stream it has to be called before input_bytes.
bool is_stream(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

result<png_reader_handle> open_image(input_cache& cache, const std::string& name) {
    for (const auto& [streamed, bytes] : cache.streamed) {
        if (streamed == name) return open_png_memory(bytes.bytes());
    }
    if (is_stream(name)) {
        input_shape png;
        png.start_size = png_signature_size;
        png.judge_start = check_png_signature;
        result<whole_file> loaded = load_whole_file(name.c_str(), link_rule::follow, input_record::recorded, png);
        if (!loaded) return loaded.error;
        cache.streamed.emplace_back(name, std::move(*loaded));
        // The reader is opened on the kept entry, since `loaded` has been moved from and the cache
        // now owns the bytes.
        return open_png_memory(cache.streamed.back().second.bytes());
    }
    return open_png_file(name.c_str());
}

result<std::vector<std::uint8_t>> input_bytes(input_cache& cache, const std::string& name) {
    for (const auto& [streamed, bytes] : cache.streamed) {
        if (streamed == name) return std::vector<std::uint8_t>(bytes.bytes().begin(), bytes.bytes().end());
    }
    result<whole_file> loaded = load_whole_file(name.c_str());
    if (!loaded) return loaded.error;
    return std::vector<std::uint8_t>(loaded->bytes().begin(), loaded->bytes().end());
}

}  // namespace bankjoin
