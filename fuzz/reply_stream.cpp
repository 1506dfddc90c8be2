#include "reply_stream.h"

#include "check.h"
#include "dms_net.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fuzz {

namespace {

constexpr size_t kControlBytes = 3;
constexpr size_t kLengthBytes = 2;
constexpr uint8_t kInterruptBit = 0x80;
constexpr uint8_t kSeedBits = 0x7f;

struct Run {
    const ServerScript *script = nullptr;
    Turn turn = Turn::ByTarget;
    size_t next = 0;         // index of the reply that the next turn begins
    std::string_view reply;  // rest of the current reply
    std::string delivered;   // what recv handed out of the current reply
    Prng pieces{0};
};

Run sRun;

// Size of the next piece: mostly small, now and then a larger one.
size_t pieceSize(size_t asked)
{
    if ((sRun.script->pieces & kSeedBits) == 0)
        return asked;
    const uint32_t roll = sRun.pieces.below(8);
    const size_t size = roll == 0 ? 1 + sRun.pieces.below(4096) : 1 + sRun.pieces.below(32);
    return std::min(size, asked);
}

bool interruptNow()
{
    if ((sRun.script->pieces & kInterruptBit) == 0)
        return false;
    return sRun.pieces.below(4) == 0;
}

ssize_t scriptRecv(int, void *into, size_t length, int)
{
    if (sRun.reply.empty())
        return 0;
    if (interruptNow()) {
        errno = EINTR;
        return -1;
    }
    const size_t n = std::min(pieceSize(length), sRun.reply.size());
    std::memcpy(into, sRun.reply.data(), n);
    sRun.delivered.append(sRun.reply.data(), n);
    sRun.reply.remove_prefix(n);
    return static_cast<ssize_t>(n);
}

int32_t wordAt(const void *bytes, size_t index)
{
    uint32_t big = 0;
    std::memcpy(&big, static_cast<const char *>(bytes) + 4 * index, sizeof big);
    return static_cast<int32_t>(ntohl(big));
}

// The layer sends each message whole in one call (no send size is set): its len word
// must count exactly the bytes offered.
ssize_t scriptSend(int, const void *bytes, size_t length, int)
{
    require(length >= NET_HEADER_SIZE, "a sent message holds its header");
    require(static_cast<size_t>(wordAt(bytes, 2)) == length, "a sent message's len is its size");
    if (sRun.turn == Turn::BySend)
        nextReply();
    return static_cast<ssize_t>(length);
}

}  // namespace

ServerScript parseScript(const uint8_t *data, size_t size)
{
    ServerScript script;
    const auto byteAt = [&](size_t i) { return i < size ? data[i] : uint8_t{0}; };
    script.setup = byteAt(0);
    script.pieces = byteAt(1);
    script.plan = byteAt(2);
    size_t pos = kControlBytes;
    while (pos < size) {
        const size_t length = pos + 1 < size ? size_t{data[pos]} << 8 | data[pos + 1] : 0;
        pos = std::min(pos + kLengthBytes, size);
        const size_t take = std::min(length, size - pos);
        script.replies.emplace_back(reinterpret_cast<const char *>(data + pos), take);
        pos += take;
    }
    return script;
}

void serveScript(const ServerScript &script, Turn turn)
{
    sRun = Run{};
    sRun.script = &script;
    sRun.turn = turn;
    sRun.pieces = Prng(script.pieces & kSeedBits);
    net_TestSetIo(scriptSend, scriptRecv);
}

void stopServing()
{
    net_TestSetIo(nullptr, nullptr);
    sRun = Run{};
}

void nextReply()
{
    sRun.delivered.clear();
    sRun.reply = {};
    if (sRun.next < sRun.script->replies.size())
        sRun.reply = sRun.script->replies[sRun.next++];
}

const std::string &delivered()
{
    return sRun.delivered;
}

size_t repliesLeft()
{
    return sRun.script->replies.size() - sRun.next;
}

}  // namespace fuzz
