/*
 * Turns the bytes of a file name into text fit to show: valid UTF-8 becomes its characters, any
 * other byte becomes \xNN, and a backslash is doubled so that it cannot be taken for the start of
 * an escape. ReadablePath hands the converted bytes of a path to ReadableName, and walks the
 * path's characters itself when the conversion gives nothing.
 */
#include "FileNames.h"

namespace Vantor::Samples {

namespace {

void AppendByteEscape(wxString &text, unsigned byte) { text += wxString::Format(wxS("\\x%02X"), byte); }

void AppendCharacter(wxString &text, wxUint32 code) {
    if (code == '\\')
        text += wxS("\\\\");
    else
        text += wxUniChar(code);
}

// The length of the valid UTF-8 sequence at bytes[at] (shortest form, no
// surrogates, at most U+10FFFF) and its code point; 0 when there is none.
size_t Utf8Sequence(const unsigned char *bytes, size_t count, size_t at, wxUint32 *code) {
    const unsigned lead = bytes[at];
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Tested before any following byte is read; the caller keeps at below count, so the
    // subtraction cannot wrap.
    if (count - at < length) return 0;
    if (bytes[at + 1] < low || bytes[at + 1] > high) return 0;
    // Keeps the lead's payload bits: for length 3 the mask is 0x0F, so E2 82 AC runs 0x2, 0x82,
    // 0x20AC.
    wxUint32 value = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        const unsigned next = bytes[at + i];
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    *code = value;
    return length;
}

}  // namespace

wxString ReadableName(const char *bytes, size_t count) {
    const auto *data = reinterpret_cast<const unsigned char *>(bytes);
    wxString readable;
    readable.reserve(count);
    for (size_t at = 0; at < count;) {
        wxUint32 code = 0;
        const size_t length = Utf8Sequence(data, count, at, &code);
        if (length == 0) {
            AppendByteEscape(readable, data[at]);
            // Only the one byte is passed over, so C3 41 gives \xC3 and then A.
            ++at;
            continue;
        }
        AppendCharacter(readable, code);
        at += length;
    }
    return readable;
}

wxString ReadablePath(const wxString &path) {
    const wxScopedCharBuffer bytes = path.fn_str();
    if (bytes.data() != nullptr && (bytes.length() > 0 || path.empty()))
        return ReadableName(bytes.data(), bytes.length());
    wxString readable;
    readable.reserve(path.length());
    for (const wxUniChar c : path) {
        const wxUint32 code = c.GetValue();
        // The 256 codes from kFileNameBytePlane up each carry one raw byte, got back by
        // subtracting the base.
        if (code >= kFileNameBytePlane && code < kFileNameBytePlane + 0x100)
            AppendByteEscape(readable, code - kFileNameBytePlane);
        else
            AppendCharacter(readable, code);
    }
    return readable;
}

}  // namespace Vantor::Samples
