/*
 * Turns the byte stream of a terminal into key records with virtual key codes, characters and
 * modifier flags. The decoder object collects bytes, since a key's sequence may arrive in pieces,
 * and hands them to a function that decodes one key from the front and says how many bytes it
 * used. Zero means that more bytes are needed, and the rest stays pending. Flush ends the waiting
 * and decodes what is there as it stands.
 */
#include "platform/terminal_keys.hpp"

#include <cstdint>

#include "text/utf.hpp"

namespace quorvanta {

namespace {

KeyEventRecord Key(std::uint16_t virtualKey, char16_t character, std::uint32_t state = 0) {
    KeyEventRecord key;
    key.VirtualKeyCode = virtualKey;
    key.Character = character;
    key.ControlKeyState = state;
    return key;
}

// The enhanced flag marks the separate navigation keys, as opposed to those on the numeric keypad.
KeyEventRecord NavigationKey(std::uint16_t virtualKey) {
    return Key(virtualKey, 0, control_key::kEnhancedKey);
}

// Keys of "ESC [ n ~" sequences, by n.
std::uint16_t TildeKey(int number) {
    switch (number) {
        case 1:
        case 7:
            return virtual_key::kHome;
        case 2:
            return virtual_key::kInsert;
        case 3:
            return virtual_key::kDelete;
        case 4:
        case 8:
            return virtual_key::kEnd;
        case 5:
            return virtual_key::kPageUp;
        case 6:
            return virtual_key::kPageDown;
        default:
            break;
    }
    // F1-F5 are 11-15, F6-F10 17-21, F11-F12 23-24 (the gaps are historical).
    if (number >= 11 && number <= 15)
        return virtual_key::kF1 + (number - 11);
    // The offset skips the unused number 16: 17 gives F1 + 5, which is F6, and 21 gives F10.
    if (number >= 17 && number <= 21)
        return virtual_key::kF1 + 5 + (number - 17);
    if (number >= 23 && number <= 24)
        return virtual_key::kF1 + 10 + (number - 23);
    // Zero stands for an unknown key; the caller still uses up the sequence.
    return 0;
}

// Final byte of a CSI or SS3 sequence without "~".
KeyEventRecord LetterKey(char final) {
    switch (final) {
        case 'A':
            return NavigationKey(virtual_key::kUp);
        case 'B':
            return NavigationKey(virtual_key::kDown);
        case 'C':
            return NavigationKey(virtual_key::kRight);
        case 'D':
            return NavigationKey(virtual_key::kLeft);
        case 'H':
            return NavigationKey(virtual_key::kHome);
        case 'F':
            return NavigationKey(virtual_key::kEnd);
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            // The four letters are consecutive: 'R' is 2 after 'P' and gives F3.
            return Key(virtual_key::kF1 + (final - 'P'), 0);
        case 'M':  // keypad Enter in application mode
            return Key(virtual_key::kEnter, u'\r', control_key::kEnhancedKey);
        default:
            // An empty record, so that an unknown sequence is swallowed and its bytes do not show
            // up as typed text.
            return Key(0, 0);
    }
}

std::uint16_t VirtualKeyOfCharacter(char16_t c) {
    // Letter keys have the code of the capital letter, so 'a' and 'A' both give 0x41 and differ
    // only in character and shift state.
    if (c >= u'a' && c <= u'z')
        return static_cast<std::uint16_t>(c - u'a' + 'A');
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ') {
        return static_cast<std::uint16_t>(c);
    }
    return virtual_key::kPacket;
}

void AppendCharacter(std::vector<KeyEventRecord>& out, char32_t cp, std::uint32_t state) {
    std::string utf8;
    text::AppendUtf8(utf8, cp);
    // A character above U+FFFF becomes a surrogate pair and so two records, which a reader has to
    // join again.
    for (char16_t unit : text::Utf8ToUtf16(utf8)) {
        std::uint32_t keyState = state;
        // Shift is inferred for ASCII capitals only, because the terminal does not send it.
        if (unit >= u'A' && unit <= u'Z')
            keyState |= control_key::kShiftPressed;
        out.push_back(Key(VirtualKeyOfCharacter(unit), unit, keyState));
    }
}

// Length of a complete UTF-8 sequence by its lead byte (1 for anything invalid).
std::size_t SequenceLength(unsigned char lead) {
    // 0xC0 and 0xC1 are left out since they could only start overlong forms, and bytes above 0xF4
    // would go beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

}  // namespace

// Decodes one key from the front of bytes and returns the number of bytes used. Zero means that
// the input is empty or, unless final is set, incomplete; out is then unchanged. With final set no
// more bytes are expected, so a cut-off sequence is settled at once.
std::size_t DecodeTerminalKey(std::string_view bytes, bool final,
                              std::vector<KeyEventRecord>& out) {
    if (bytes.empty())
        return 0;
    auto byte = static_cast<unsigned char>(bytes[0]);
    if (byte == '\r' || byte == '\n') {
        out.push_back(Key(virtual_key::kEnter, u'\r'));
        return 1;
    }
    if (byte == 0x7F || byte == 0x08) {
        out.push_back(Key(virtual_key::kBackspace, 0x08));
        return 1;
    }
    if (byte == '\t') {
        out.push_back(Key(virtual_key::kTab, u'\t'));
        return 1;
    }
    if (byte == 0x1B) {
        if (bytes.size() == 1) {
            // A lone ESC may be the Escape key or the start of a sequence, and only further bytes
            // or final can tell.
            if (!final)
                return 0;
            out.push_back(Key(virtual_key::kEscape, 0x1B));
            return 1;
        }
        // Must come before the general case, which would take the second "[" as the final byte and
        // leave the letter behind as text.
        if (bytes[1] == '[' && bytes.size() > 2 && bytes[2] == '[') {
            // The Linux console sends F1-F5 as ESC [ [ A to ESC [ [ E.
            if (bytes.size() < 4) {
                if (!final)
                    return 0;
                out.push_back(Key(0, 0));
                return bytes.size();
            }
            char last = bytes[3];
            out.push_back(last >= 'A' && last <= 'E' ? Key(virtual_key::kF1 + (last - 'A'), 0)
                                                     : Key(0, 0));
            return 4;
        }
        if (bytes[1] == '[' || bytes[1] == 'O') {
            // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, one final 0x40-0x7E;
            // SS3: one final byte.
            std::size_t i = 2;
            if (bytes[1] == '[') {
                while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
                       static_cast<unsigned char>(bytes[i]) <= 0x3F) {
                    ++i;
                }
            }
            if (i >= bytes.size()) {
                if (!final)
                    return 0;
                // Cut off: what came was no text.
                out.push_back(Key(0, 0));
                return bytes.size();
            }
            char last = bytes[i];
            // Only the bytes before this one are used up. For ESC [ Enter that is 2, and the next
            // call decodes Enter.
            if (static_cast<unsigned char>(last) < 0x40 ||
                static_cast<unsigned char>(last) > 0x7E) {
                // Not a sequence after all (Alt with "[" or "O"): the byte that follows is a
                // key of its own, Enter included.
                out.push_back(Key(0, 0));
                return i;
            }
            if (last == '~') {
                int number = 0;
                // Reads the first parameter only: "3;5" stops at the semicolon and gives 3, so
                // modifiers sent after it are ignored.
                for (std::size_t k = 2; k < i && bytes[k] >= '0' && bytes[k] <= '9'; ++k) {
                    number = number * 10 + (bytes[k] - '0');
                }
                std::uint16_t vk = TildeKey(number);
                // Relies on the navigation codes forming one range from Page Up to Delete;
                // function keys lie outside it and get no enhanced flag.
                bool navigation = vk >= virtual_key::kPageUp && vk <= virtual_key::kDelete;
                out.push_back(navigation ? NavigationKey(vk) : Key(vk, 0));
            } else {
                out.push_back(LetterKey(last));
            }
            return i + 1;
        }
        // ESC before another key, an escape sequence included, is how terminals send Alt
        // with that key.
        std::vector<KeyEventRecord> keys;
        // Decodes into a separate list so that Alt marks only these records: ESC ESC [ A becomes
        // Alt with Up. If the rest is incomplete, the ESC stays pending with it.
        std::size_t used = DecodeTerminalKey(bytes.substr(1), final, keys);
        if (used == 0)
            return 0;
        for (auto& key : keys) {
            key.ControlKeyState |= control_key::kLeftAltPressed;
            out.push_back(key);
        }
        return 1 + used;
    }
    if (byte == 0) {
        out.push_back(Key(virtual_key::kSpace, 0, control_key::kLeftCtrlPressed));
        return 1;
    }
    if (byte <= 0x1A) {
        // Byte 0x03 gives 'A' + 3 - 1, which is 'C' with Ctrl. Tab, Enter and Backspace share this
        // range and were handled above.
        out.push_back(Key(static_cast<std::uint16_t>('A' + byte - 1), static_cast<char16_t>(byte),
                          control_key::kLeftCtrlPressed));
        return 1;
    }
    if (byte < 0x20) {
        // Reached by 0x1C to 0x1F, which belong to no letter, so only the character and Ctrl are
        // reported.
        out.push_back(Key(0, static_cast<char16_t>(byte), control_key::kLeftCtrlPressed));
        return 1;
    }
    if (byte < 0x80) {
        AppendCharacter(out, byte, 0);
        return 1;
    }
    std::size_t length = SequenceLength(byte);
    if (bytes.size() < length && !final) {
        // Wait for the rest unless what came so far is already invalid.
        std::size_t probe = 0;
        std::string partial = std::string(bytes) + std::string(length - bytes.size(), '\x80');
        text::NextCodePoint(partial, probe);
        if (probe == length)
            return 0;
    }
    std::size_t pos = 0;
    char32_t cp = text::NextCodePoint(bytes, pos);
    AppendCharacter(out, cp, 0);
    return pos;
}

void TerminalKeyDecoder::Feed(std::string_view bytes, std::vector<KeyEventRecord>& out) {
    pending_.append(bytes);
    // Stops when nothing is left or when the front is an incomplete key, which waits for the next
    // Feed.
    while (std::size_t used = DecodeTerminalKey(pending_, false, out)) {
        pending_.erase(0, used);
    }
}

// For the moment when no more bytes will follow: a pending ESC becomes the Escape key here.
void TerminalKeyDecoder::Flush(std::vector<KeyEventRecord>& out) {
    while (!pending_.empty()) {
        // The loop ends only because each final decode uses up at least one byte; a change that
        // returns 0 here would make it endless.
        pending_.erase(0, DecodeTerminalKey(pending_, true, out));
    }
}

}  // namespace quorvanta
