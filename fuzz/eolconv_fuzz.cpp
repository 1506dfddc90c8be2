// Line-ending converter: the input cut into blocks of pseudo-random sizes, as the reads of
// eolfix hand them over, converted block by block by eol_ConvertBlock; the joined results
// must equal the byte-by-byte rule, a CR before every LF. Each block sits in a buffer
// of exactly its size and the slack that the contract grants, the slack holding the bytes
// that follow the block (as a reused read buffer holds stale data) or LFs, and each result
// goes to a buffer of exactly eol_OutSize bytes.
//
// Input: a seed byte for the block sizes (bit 7: LFs in the slack), then the bytes to convert.
#include "check.h"
#include "prng.h"

#include "byte_rule.h"
#include "eolconv.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

using fuzz::require;

constexpr uint8_t kLfSlackBit = 0x80;

// Mostly short blocks, so that many cross the converter's 64-byte chunks.
size_t blockSize(fuzz::Prng &sizes, size_t left)
{
    const uint32_t roll = sizes.below(8);
    const size_t size = roll == 0 ? left : roll < 3 ? 1 + sizes.below(300) : 1 + sizes.below(70);
    return std::min(size, left);
}

std::string convertInBlocks(std::string_view in, uint8_t seed)
{
    fuzz::Prng sizes(seed);
    std::string out;
    for (size_t pos = 0; pos < in.size();) {
        const size_t n = blockSize(sizes, in.size() - pos);
        const auto block = std::make_unique<char[]>(n + EOL_SLACK);
        std::memcpy(block.get(), in.data() + pos, n);
        const std::string_view after = in.substr(pos + n, EOL_SLACK);
        std::memset(block.get() + n, '\n', EOL_SLACK);
        if ((seed & kLfSlackBit) == 0)
            std::memcpy(block.get() + n, after.data(), after.size());
        const auto result = std::make_unique<char[]>(eol_OutSize(n));
        const size_t m = eol_ConvertBlock(block.get(), n, result.get());
        require(m <= 2 * n, "a block's result is at most twice its size");
        out.append(result.get(), m);
        pos += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string expected = byteRule(in);
    require(convertInBlocks(in, data[0]) == expected, "eol_ConvertBlock follows the byte rule");
    return 0;
}
