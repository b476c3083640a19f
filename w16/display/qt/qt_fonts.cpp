// Texts and fonts: the program's bytes as glyphs, LOGFONTs as real fonts with real metrics.
#include "w16/display/qt/qt_driver.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace w16::qt {

// Turns the program's bytes, paths, colours, icons and LOGFONTs into Qt's types, and a font picked
// in a dialog back into a LOGFONT. FaceFor is the way in for fonts: it looks the LOGFONT up in one
// shared cache and on a miss has MakeFace choose a family, find a pixel size, and fill in the
// metrics and a table of glyph indexes by byte. The pointers it returns belong to that cache and
// last until ForgetFonts empties it. DialogFontOf and LogFontOf are the two directions of the font
// dialog, and DialogFontOf starts from the same cached face.
QString Glyphs(const std::string& bytes, BYTE charSet) {
    QString out;
    out.reserve((qsizetype)bytes.size());
    for (unsigned char b : bytes) {
        // A zero from GlyphOf means that the byte has no glyph. It still yields one character, so
        // position i in the result is byte i of the input.
        char32_t c = GlyphOf(b, charSet);
        out += c ? QChar((char16_t)c) : QChar(QChar::ReplacementCharacter);
    }
    return out;
}

// Shows a label's mnemonic as underlined rich text: "&Open" gives "<u>O</u>pen" and "a && b" gives
// "a &amp; b". An ampersand at the very end has nothing to mark and comes out as an escaped
// ampersand. Line feeds become breaks and carriage returns are dropped, so CR LF makes one break.
QString MnemonicHtml(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); i++) {
        QChar c = text[i];
        if (c == u'&' && i + 1 < text.size()) {
            QChar next = text[++i];
            if (next == u'&')
                out += QStringLiteral("&amp;");
            else
                out +=
                    QStringLiteral("<u>") + QString(next).toHtmlEscaped() + QStringLiteral("</u>");
            continue;
        }
        if (c == u'\n')
            out += QStringLiteral("<br>");
        else if (c != u'\r')
            out += QString(c).toHtmlEscaped();
    }
    return out;
}

// Paths go through the system's local encoding, not through the glyph tables that Glyphs uses,
// because they name real files. PathBytes is the way back.
QString PathText(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes);
}
std::string PathBytes(const QString& path) {
    return path.toLocal8Bit().toStdString();
}

QColor ColourOf(COLORREF colour) {
    return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

QImage IconPicture(const IconImage& icon) {
    QImage image(32, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            uint8_t p = icon.pixels[y][x];
            // Zero is a pixel with alpha 0, while rgb() sets the alpha to 255, so a black pixel of
            // the icon stays apart from a transparent one.
            image.setPixel(x, y, p == IconTransparent ? 0u : ColourOf(VgaColour(p & 15)).rgb());
        }
    return image;
}

namespace {

const char* const kFixedFace = "DejaVu Sans Mono";
const char* const kSansFace = "DejaVu Sans";
const char* const kSerifFace = "DejaVu Serif";

// Faces that were fixed pitch on the systems of the time.
bool FixedFaceName(const QString& face) {
    static const char* const names[] = {"courier",      "courier new",    "terminal", "fixedsys",
                                        "system fixed", "lucida console", "oem fixed"};
    for (const char* n : names)
        if (face.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// One of the four signs is enough. The pitch sits in the low two bits of lfPitchAndFamily and the
// family in the high four, so each is masked before it is compared.
bool WantsFixed(const LOGFONT& lf, const QString& face) {
    return (lf.lfPitchAndFamily & 0x03) == FIXED_PITCH ||
           (lf.lfPitchAndFamily & 0xF0) == FF_MODERN || lf.lfCharSet == OEM_CHARSET ||
           FixedFaceName(face);
}

QString FamilyFor(const LOGFONT& lf, bool& fixed) {
    // strnlen bounds the read, as a name that fills the whole array has no terminating zero.
    QString face = QString::fromUtf8(lf.lfFaceName, (qsizetype)strnlen(lf.lfFaceName, LF_FACESIZE));
    fixed = WantsFixed(lf, face);
    // An installed face is still refused when fixed pitch is wanted and the face is not fixed:
    // columns would not line up. The choice then falls to the substitutes below.
    if (!face.isEmpty() && QFontDatabase::hasFamily(face) &&
        (!fixed || QFontDatabase::isFixedPitch(face)))
        return face;
    QString family = fixed                                      ? kFixedFace
                     : (lf.lfPitchAndFamily & 0xF0) == FF_ROMAN ? kSerifFace
                                                                : kSansFace;
    if (QFontDatabase::hasFamily(family)) return family;
    return fixed ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
                 : QGuiApplication::font().family();
}

QFont MakeFont(const QString& family, bool fixed, const LOGFONT& lf, int pixelSize) {
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setStyleHint(fixed ? QFont::Monospace : QFont::AnyStyle);
    f.setFixedPitch(fixed);
    // Without kerning a character's advance does not depend on its neighbour, so widths taken one
    // character at a time agree with the text as drawn.
    f.setKerning(false);
    f.setWeight(lf.lfWeight <= 0 ? QFont::Normal
                                 : (QFont::Weight)std::clamp<int>(lf.lfWeight, 100, 900));
    f.setItalic(lf.lfItalic != 0);
    return f;
}

// The cell height of a font: what tmHeight reports.
int CellHeight(const QFont& f) {
    QFontMetrics fm(f);
    return fm.ascent() + fm.descent();
}

// The pixel size of a LOGFONT's height: below 0 the character height, above 0 the cell height.
int PixelSizeFor(const QString& family, bool fixed, const LOGFONT& lf) {
    int height = lf.lfHeight;
    if (height < 0) return std::clamp(-height, 1, 512);
    int cell = height == 0 ? 16 : std::min(height, 600);
    int size = std::clamp(cell, 1, 512);
    // Qt sizes fonts by character height, so a cell height has to be searched for. For a height of
    // 16 the search starts at 16 pixels; if that font's cell measures 19, it tries 15, 14 and so
    // on until ascent plus descent is at most 16. It stops at 1 even if that does not fit.
    while (size > 1 && CellHeight(MakeFont(family, fixed, lf, size)) > cell)
        size--;
    return size;
}

struct FaceKey {
    LOGFONT lf;
    // Compares raw bytes, so the order means nothing beyond being consistent, and bytes behind the
    // face name's terminator count too. Keys must have that tail cleared, as FaceFor does.
    bool operator<(const FaceKey& other) const {
        return std::memcmp(&lf, &other.lf, sizeof lf) < 0;
    }
};

std::map<FaceKey, std::unique_ptr<FontFace>>& Faces() {
    static std::map<FaceKey, std::unique_ptr<FontFace>> faces;
    return faces;
}

// Returns null when Qt can give no raw font for the choice; FaceFor caches that result as well.
std::unique_ptr<FontFace> MakeFace(const LOGFONT& lf) {
    bool fixed = false;
    QString family = FamilyFor(lf, fixed);
    int pixels = PixelSizeFor(family, fixed, lf);
    auto face = std::make_unique<FontFace>();
    face->font = MakeFont(family, fixed, lf, pixels);
    face->raw = QRawFont::fromFont(face->font);
    face->font.setUnderline(lf.lfUnderline != 0);
    face->font.setStrikeOut(lf.lfStrikeOut != 0);
    if (!face->raw.isValid()) return nullptr;

    QFontMetrics fm(face->font);
    TEXTMETRIC& tm = face->metrics;
    tm.tmAscent = (int16_t)fm.ascent();
    tm.tmDescent = (int16_t)fm.descent();
    tm.tmHeight = (int16_t)(fm.ascent() + fm.descent());
    // What the cell has beyond the pixel size: a 13 pixel font with a cell of 16 reports 3.
    tm.tmInternalLeading = (int16_t)std::max(0, tm.tmHeight - pixels);
    tm.tmExternalLeading = (int16_t)std::max(0, fm.leading());
    if (fixed) {
        tm.tmAveCharWidth = (int16_t)fm.horizontalAdvance(QLatin1Char('0'));
    } else {
        // The letters' own average, so that texts laid out in dialog units fit.
        static const QString letters =
            QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        // Adding 26, half of the 52 letters, rounds to the nearest: a total of 350 gives 376 / 52
        // = 7, and 325 gives 351 / 52 = 6.
        int average = (fm.horizontalAdvance(letters) + 26) / 52;
        tm.tmAveCharWidth = (int16_t)std::max(fm.averageCharWidth(), average);
    }
    tm.tmMaxCharWidth = (int16_t)std::max<int>(fm.maxWidth(), tm.tmAveCharWidth);
    tm.tmWeight = (int16_t)(lf.lfWeight <= 0 ? FW_NORMAL : std::clamp<int>(lf.lfWeight, 100, 900));
    tm.tmItalic = lf.lfItalic ? 1 : 0;
    tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    tm.tmFirstChar = lf.lfCharSet == OEM_CHARSET ? 0x01 : 0x20;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = lf.lfCharSet == OEM_CHARSET ? 0xFE : 0x80;
    tm.tmBreakChar = 0x20;
    // Bit 0 set means variable pitch; 0x06: a scalable (vector, TrueType) font.
    BYTE kind = (BYTE)(lf.lfPitchAndFamily & 0xF0);
    if (fixed && kind == FF_DONTCARE) kind = FF_MODERN;
    tm.tmPitchAndFamily = (BYTE)(kind | 0x06 | (fixed ? 0 : 1));
    tm.tmCharSet = lf.lfCharSet;
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = LogicalDpi;
    tm.tmDigitizedAspectY = LogicalDpi;

    QString all;
    for (int b = 0; b < 256; b++) {
        char32_t c = GlyphOf((BYTE)b, lf.lfCharSet);
        // A space stands in for a byte without a glyph, so that the string keeps 256 characters
        // and index b below still belongs to byte b.
        all += c ? QChar((char16_t)c) : QChar(u' ');
    }
    QList<quint32> indexes = face->raw.glyphIndexesForString(all);
    for (int b = 0; b < 256 && b < indexes.size(); b++)
        face->glyph[b] = indexes[b];
    // Both line positions count down from the top of the cell, so the ascent is the baseline. The
    // underline lies at least one pixel below it, the strike-out half an x-height above it.
    face->underlineY = tm.tmAscent + std::max<qreal>(1, face->raw.underlinePosition());
    face->lineWidth = std::max<qreal>(1, std::round(face->raw.lineThickness()));
    face->strikeY = tm.tmAscent - std::round(face->raw.xHeight() / 2);
    return face;
}

} // namespace

const FontFace* FaceFor(const LOGFONT& font) {
    FaceKey key{};
    key.lf = font;
    size_t n = strnlen(font.lfFaceName, LF_FACESIZE - 1);
    // Clears everything behind the name, so that two LOGFONTs that differ only in leftover bytes
    // there share one face. As n is at most LF_FACESIZE - 1, the last byte becomes zero in every
    // case.
    std::memset(key.lf.lfFaceName + n, 0, LF_FACESIZE - n);
    auto& faces = Faces();
    auto it = faces.find(key);
    if (it != faces.end()) return it->second.get();
    auto face = MakeFace(key.lf);
    const FontFace* result = face.get();
    // A null face is stored too, so a LOGFONT that failed is not tried again until ForgetFonts.
    faces[key] = std::move(face);
    return result;
}

// Destroys the faces, so pointers obtained from FaceFor before this call must not be used after
// it.
void ForgetFonts() {
    Faces().clear();
}

namespace {
// The style of the family that shows this weight and slant (the dialog lists styles by name, and
// a font without one is matched to whatever it finds first).
QString StyleFor(const QString& family, int weight, bool italic) {
    QString best;
    int bestDistance = INT_MAX;
    for (const QString& style : QFontDatabase::styles(family)) {
        if ((QFontDatabase::font(family, style, 10).style() != QFont::StyleNormal) != italic)
            continue;
        int distance = std::abs(QFontDatabase::weight(family, style) - weight);
        // Only a smaller distance replaces the best, so on a tie the style listed first wins. If
        // no style has the wanted slant, the result stays empty and DialogFontOf sets no style
        // name.
        if (distance < bestDistance) best = style, bestDistance = distance;
    }
    return best;
}
} // namespace

QFont DialogFontOf(const LOGFONT& font) {
    LOGFONT lf = font;
    if (lf.lfHeight == 0 && !lf.lfFaceName[0]) {
        lf.lfHeight = -13; // 10 points
        lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    }
    const FontFace* face = FaceFor(lf);
    QFont f = face ? face->font : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A negative height is already the pixel size. A positive or zero one is not, so the size
    // comes from the font that was made for it.
    int pixels = lf.lfHeight < 0 ? -lf.lfHeight : (face ? QFontInfo(face->font).pixelSize() : 13);
    // Whole points, as the dialog lists them; LogFontOf turns them back into the same pixels.
    f.setPointSize(std::max(1, (int)std::lround(pixels * 72.0 / LogicalDpi)));
    QString style = StyleFor(f.family(), f.weight(), f.italic());
    if (!style.isEmpty()) f.setStyleName(style);
    return f;
}

// Starts from base, so fields that a QFont does not carry, such as the character set, keep the
// caller's values.
LOGFONT LogFontOf(const QFont& font, const LOGFONT& base) {
    LOGFONT lf = base;
    // pointSizeF is -1 for a font that was sized in pixels; its size is then converted to points
    // first.
    qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / LogicalDpi;
    lf.lfHeight = (int16_t)-std::max<long>(1, std::lround(points * LogicalDpi / 72.0));
    lf.lfWidth = 0;
    lf.lfWeight = (int16_t)font.weight();
    lf.lfItalic = font.italic() ? 1 : 0;
    lf.lfUnderline = font.underline() ? 1 : 0;
    lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
    QFontInfo info(font);
    bool fixed = info.fixedPitch() || QFontDatabase::isFixedPitch(font.family());
    BYTE family = (BYTE)(base.lfPitchAndFamily & 0xF0);
    if (fixed) family = FF_MODERN;
    lf.lfPitchAndFamily = (BYTE)(family | (fixed ? FIXED_PITCH : VARIABLE_PITCH));
    // The family name, cut at a whole character to fit with its terminating zero.
    QByteArray name = font.family().toUtf8();
    int n = (int)std::min<qsizetype>(name.size(), LF_FACESIZE - 1);
    // A byte of the form 10xxxxxx continues a UTF-8 character. If the first byte cut off is one,
    // the cut moves back to that character's lead byte, which drops the character whole.
    while (n > 0 && n < name.size() && ((unsigned char)name[n] & 0xC0) == 0x80)
        n--;
    std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
    std::memcpy(lf.lfFaceName, name.constData(), (size_t)n);
    return lf;
}

} // namespace w16::qt
