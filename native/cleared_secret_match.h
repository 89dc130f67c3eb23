#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace ombrel {

// Recognises a secret after it has been cleared, without keeping it: remember() stores only
// HMAC-SHA256(key, UTF-8 of the text) under a key drawn at random for this object, and matches()
// tells whether another text is the same. Holding the digest lets the clipboard find a copy of the
// cleared secret that someone else offers (GNOME's compositor keeps its own plain copy of every text
// selection and offers it once our source is gone); the random key keeps the digest useless outside
// this process.
//
// The object is plain bytes (no heap): key and digest are wiped by forget() and by the destructor.
// Main thread only; copying is not allowed (a copy would outlive the wipe).
class ClearedSecretMatch {
public:
    ClearedSecretMatch();
    ~ClearedSecretMatch();
    ClearedSecretMatch(const ClearedSecretMatch&) = delete;
    ClearedSecretMatch& operator=(const ClearedSecretMatch&) = delete;

    // Replaces what is held by the digest of text (under a new key).
    void remember(const QString& text);
    // True if a digest is held and text has it. Constant time in the digest comparison.
    [[nodiscard]] bool matches(const QString& text) const;
    // Wipes key and digest; nothing matches afterwards.
    void forget();
    [[nodiscard]] bool isHeld() const { return m_held; }

private:
    using Digest = std::array<std::uint8_t, 32>;
    [[nodiscard]] Digest digestOf(const QString& text) const;

    std::array<std::uint8_t, 32> m_key{};
    Digest m_digest{};
    bool m_held = false;
};

} // namespace ombrel
