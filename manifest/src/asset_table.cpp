#include "manifest/asset_table.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <brotli/decode.h>

#include "manifest_embedded.hpp"

namespace manifest {
namespace {

struct Entry {
    std::string_view path;
    std::string_view (*stored)();  // compressed bytes, a constant of the program
};

// Compressed from dist-stub/ at build time.
constexpr std::array<Entry, 1> kEntries = {{
    {"/index.html", &embedded::index_html_br},
}};

const Entry* find(std::string_view path) {
    for (const auto& entry : kEntries)
        if (entry.path == path) return &entry;
    return nullptr;
}

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// The stored bytes are produced by the build, so a stream that does not
// decode means a broken build; serving nothing would hide it.
[[noreturn]] void corrupt(std::string_view path) {
    std::fprintf(stderr, "tolva: embedded asset %.*s does not decompress\n",
                 static_cast<int>(path.size()), path.data());
    std::abort();
}

std::string decompress(std::string_view path, std::string_view stored) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) corrupt(path);

    std::string out;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
    std::size_t available_in = stored.size();
    std::array<std::uint8_t, 4096> chunk{};
    while (true) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Trailing bytes after the stream's end are as wrong as a short one.
            if (available_in != 0) corrupt(path);
            return out;
        }
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) corrupt(path);
    }
}

}  // namespace

std::optional<std::string> AssetTable::get(std::string_view path) const {
    const Entry* entry = find(path);
    if (entry == nullptr) return std::nullopt;
    return decompress(entry->path, entry->stored());
}

void AssetTable::iter(
    const std::function<void(std::string_view path, std::string_view stored)>& fn) const {
    for (const auto& entry : kEntries) fn(entry.path, entry.stored());
}

std::size_t AssetTable::size() const { return kEntries.size(); }

std::vector<shell::CspHash> AssetTable::csp_hashes(std::string_view) const { return {}; }

}  // namespace manifest
