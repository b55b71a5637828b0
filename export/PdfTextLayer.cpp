#include "export/PdfTextLayer.h"

#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace qv {

namespace {

bool beyondTheBasicPlane(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

// The number the first group of `pattern` finds in `text`, or -1.
int64_t numberAfter(const QString& text, const QString& pattern) {
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The object number of the reference `/key N G R` in `dictionary`, or -1.
int64_t reference(const QString& dictionary, const QString& key) {
    return numberAfter(dictionary, QStringLiteral("/%1\\s+(\\d+)\\s+\\d+\\s+R").arg(key));
}

// The object numbers of every reference `N G R` in `text`, in order.
std::vector<int64_t> references(const QString& text) {
    std::vector<int64_t> numbers;
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\s+\\d+\\s+R"));
    for (const QRegularExpressionMatch& match : pattern.globalMatch(text)) numbers.push_back(match.captured(1).toLongLong());
    return numbers;
}

// A zlib stream inflated, or nothing when it is damaged.
std::optional<QByteArray> inflated(const QByteArray& compressed) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    QByteArray out;
    int result = Z_OK;
    while (result == Z_OK) {
        char chunk[16384];
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, static_cast<qsizetype>(sizeof chunk - stream.avail_out));
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

struct PdfObject {
    QString dictionary;  // the object's text before its stream, or all of it without one
    std::optional<QByteArray> stream;  // decoded
};

// The objects of a document with one cross-reference table, read through bounded ranges: an
// object that is not where the table says, or a stream that runs past the end, is not found.
class PdfFile {
public:
    explicit PdfFile(const QByteArray& data) : data_(data) { read(); }

    bool isRead() const { return !offsets_.empty() && !trailer_.isEmpty(); }
    const QString& trailer() const { return trailer_; }
    qsizetype crossReferenceOffset() const { return crossReferenceOffset_; }

    std::optional<PdfObject> object(int64_t number) const {
        const auto body = bodyOf(number);
        if (!body) return std::nullopt;
        const auto [text, end] = *body;
        const qsizetype streamKeyword = data_.indexOf("stream", text);
        if (streamKeyword < 0 || streamKeyword > end) return PdfObject{QString::fromLatin1(data_.mid(text, end - text)), {}};
        PdfObject object{QString::fromLatin1(data_.mid(text, streamKeyword - text)), {}};
        qsizetype start = streamKeyword + 6;
        if (data_.mid(start, 2) == "\r\n") start += 2;
        else if (data_.mid(start, 1) == "\n") start += 1;
        int64_t length = numberAfter(object.dictionary, QStringLiteral("/Length\\s+(\\d+)"));
        if (const int64_t lengthObject = reference(object.dictionary, QStringLiteral("Length")); lengthObject >= 0) {
            // A length kept in an object of its own is a plain number there, nothing more.
            const auto value = bodyOf(lengthObject);
            if (!value) return std::nullopt;
            bool ok = false;
            length = data_.mid(value->first, value->second - value->first).trimmed().toLongLong(&ok);
            if (!ok) return std::nullopt;
        }
        if (length < 0 || length > data_.size() - start) return std::nullopt;
        const QByteArray raw = data_.mid(start, length);
        if (object.dictionary.contains(QRegularExpression(QStringLiteral("/Filter\\s*/FlateDecode")))) {
            object.stream = inflated(raw);
            if (!object.stream) return std::nullopt;
        } else if (object.dictionary.contains(QStringLiteral("/Filter"))) {
            return std::nullopt;
        } else {
            object.stream = raw;
        }
        return object;
    }

private:
    // Where the text of object `number` lies: from after "N 0 obj" to its "endobj".
    std::optional<std::pair<qsizetype, qsizetype>> bodyOf(int64_t number) const {
        const auto found = offsets_.find(number);
        if (found == offsets_.end()) return std::nullopt;
        const QByteArray head = QByteArray::number(number) + " 0 obj";
        if (data_.mid(found->second, head.size()) != head) return std::nullopt;
        const qsizetype start = found->second + head.size();
        const qsizetype end = data_.indexOf("endobj", start);
        if (end < 0) return std::nullopt;
        return std::make_pair(start, end);
    }

    void read() {
        const qsizetype keyword = data_.lastIndexOf("startxref");
        if (keyword < 0) return;
        crossReferenceOffset_ = data_.mid(keyword + 9, 24).trimmed().split('\n').value(0).trimmed().toLongLong();
        if (crossReferenceOffset_ <= 0 || data_.mid(crossReferenceOffset_, 4) != "xref") return;
        const qsizetype trailerAt = data_.indexOf("trailer", crossReferenceOffset_);
        if (trailerAt < 0 || trailerAt > keyword) return;
        const QList<QByteArray> words = data_.mid(crossReferenceOffset_ + 4, trailerAt - crossReferenceOffset_ - 4).simplified().split(' ');
        std::map<int64_t, qsizetype> offsets;
        for (qsizetype at = 0; at + 1 < words.size();) {
            bool ok = false;
            const int64_t first = words[at].toLongLong(&ok);
            const int64_t count = words[at + 1].toLongLong();
            at += 2;
            if (!ok || count < 0 || count > (words.size() - at) / 3) return;
            for (int64_t i = 0; i < count; ++i, at += 3) {
                const qsizetype offset = words[at].toLongLong();
                if (words[at + 2] == "n" && offset > 0 && offset < data_.size()) offsets[first + i] = offset;
            }
        }
        offsets_ = std::move(offsets);
        trailer_ = QString::fromLatin1(data_.mid(trailerAt + 7, keyword - trailerAt - 7)).trimmed();
    }

    const QByteArray& data_;
    std::map<int64_t, qsizetype> offsets_;
    QString trailer_;
    qsizetype crossReferenceOffset_ = 0;
};

// A glyph shown by a page: the font object and the glyph's code in it.
struct Show {
    int64_t font = 0;
    uint16_t code = 0;
};

struct Token {
    enum Kind { Operator, Name, HexString, LiteralString, Other } kind = Other;
    QByteArrayView bytes;  // within the content; a string's without its delimiters, undecoded
};

// The tokens of a content stream, one at a time, as views into it.
class ContentLexer {
public:
    explicit ContentLexer(QByteArrayView content) : s_(content) {}

    std::optional<Token> next() {
        skipSpaceAndComments();
        if (at_ >= s_.size()) return std::nullopt;
        const char c = s_[at_];
        if (c == '/') {
            ++at_;
            return Token{Token::Name, regular()};
        }
        if (c == '(') return Token{Token::LiteralString, literal()};
        if ((c == '<' && peek(1) == '<') || (c == '>' && peek(1) == '>')) return punctuation(2);
        if (c == '<') return Token{Token::HexString, hex()};
        if (isDelimiter(c)) return punctuation(1);
        const QByteArrayView word = regular();
        const bool number = (word[0] >= '0' && word[0] <= '9') || word[0] == '+' || word[0] == '-' || word[0] == '.';
        return Token{number ? Token::Other : Token::Operator, word};
    }

    // The bytes a string token stands for.
    static QByteArray decoded(const Token& token) {
        if (token.kind == Token::HexString) {
            QByteArray digits;
            for (const char c : token.bytes)
                if (!isSpace(c)) digits += c;
            if (digits.size() % 2) digits += '0';
            return QByteArray::fromHex(digits);
        }
        QByteArray out;
        const QByteArrayView s = token.bytes;
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i] != '\\' || i + 1 == s.size()) {
                out += s[i];
                continue;
            }
            const char e = s[++i];
            if (e >= '0' && e <= '7') {
                int value = 0;
                for (int digits = 0; digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++digits, ++i)
                    value = value * 8 + (s[i] - '0');
                --i;
                out += static_cast<char>(value);
            } else {
                switch (e) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case '\n':
                case '\r': break;  // a line continued
                default: out += e;
                }
            }
        }
        return out;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
    static bool isDelimiter(char c) { return c && std::strchr("()<>[]{}/%", c); }
    char peek(qsizetype ahead) const { return at_ + ahead < s_.size() ? s_[at_ + ahead] : '\0'; }

    void skipSpaceAndComments() {
        while (at_ < s_.size()) {
            if (isSpace(s_[at_])) {
                ++at_;
            } else if (s_[at_] == '%') {
                while (at_ < s_.size() && s_[at_] != '\n' && s_[at_] != '\r') ++at_;
            } else {
                break;
            }
        }
    }

    Token punctuation(qsizetype length) {
        const Token token{Token::Other, s_.sliced(at_, length)};
        at_ += length;
        return token;
    }

    QByteArrayView regular() {
        const qsizetype start = at_;
        while (at_ < s_.size() && !isSpace(s_[at_]) && !isDelimiter(s_[at_])) ++at_;
        return s_.sliced(start, at_ - start);
    }

    QByteArrayView hex() {
        const qsizetype start = at_ + 1;
        const qsizetype end = s_.indexOf('>', start);
        at_ = end < 0 ? s_.size() : end + 1;
        return s_.sliced(start, (end < 0 ? s_.size() : end) - start);
    }

    QByteArrayView literal() {
        const qsizetype start = at_ + 1;
        int depth = 0;
        for (at_ = start; at_ < s_.size(); ++at_) {
            if (s_[at_] == '\\') {
                ++at_;
            } else if (s_[at_] == '(') {
                ++depth;
            } else if (s_[at_] == ')' && depth-- == 0) {
                return s_.sliced(start, at_++ - start);
            }
        }
        return s_.sliced(start, std::min(at_, s_.size()) - start);
    }

    QByteArrayView s_;
    qsizetype at_ = 0;
};

// Adds the glyphs shown by `content` to `shows`, in order; `fonts` gives the font object of each
// resource name that is a two-byte font (others are -1). Glyphs inside a marked span with text of
// its own (ActualText) are left out: their characters come from the span, not the font's map.
// False where the content shows text in a font that is not known here, or holds an inline image.
bool addShows(const QByteArray& content, const std::map<QByteArray, int64_t>& fonts, std::vector<Show>& shows) {
    ContentLexer lexer(content);
    std::vector<Token> operands;
    std::vector<bool> spans;
    int spansWithText = 0;
    int64_t font = -1;
    while (const std::optional<Token> token = lexer.next()) {
        if (token->kind != Token::Operator) {
            operands.push_back(*token);
            continue;
        }
        const QByteArrayView op = token->bytes;
        if (op == "Tf") {
            const auto name = std::find_if(operands.begin(), operands.end(), [](const Token& t) { return t.kind == Token::Name; });
            const auto known = name == operands.end() ? fonts.end() : fonts.find(name->bytes.toByteArray());
            font = known == fonts.end() ? -1 : known->second;
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            for (const Token& operand : operands) {
                if ((operand.kind != Token::HexString && operand.kind != Token::LiteralString) || spansWithText > 0) continue;
                const QByteArray codes = ContentLexer::decoded(operand);
                if (font < 0 || codes.size() % 2) return false;
                for (qsizetype i = 0; i < codes.size(); i += 2) {
                    const auto high = static_cast<uint16_t>(static_cast<uint8_t>(codes[i]));
                    const auto low = static_cast<uint16_t>(static_cast<uint8_t>(codes[i + 1]));
                    shows.push_back({font, static_cast<uint16_t>(high << 8 | low)});
                }
            }
        } else if (op == "BDC" || op == "BMC") {
            const bool withText = std::any_of(operands.begin(), operands.end(), [](const Token& t) {
                return t.kind == Token::Name && t.bytes == "ActualText";
            });
            spans.push_back(withText);
            spansWithText += withText ? 1 : 0;
        } else if (op == "EMC") {
            if (spans.empty()) return false;
            spansWithText -= spans.back() ? 1 : 0;
            spans.pop_back();
        } else if (op == "BI") {
            return false;
        }
        operands.clear();
    }
    return true;
}

// Every glyph the pages of `file` show, page after page, or nothing where a page cannot be read.
std::optional<std::vector<Show>> showsOfDocument(const PdfFile& file, std::map<int64_t, int64_t>& toUnicodeOfFont) {
    const auto catalog = file.object(reference(file.trailer(), QStringLiteral("Root")));
    if (!catalog) return std::nullopt;
    std::vector<Show> shows;
    std::vector<int64_t> pending{reference(catalog->dictionary, QStringLiteral("Pages"))};
    std::set<int64_t> seen;
    while (!pending.empty()) {
        const int64_t number = pending.back();
        pending.pop_back();
        const auto node = file.object(number);
        if (!node || !seen.insert(number).second) return std::nullopt;
        static const QRegularExpression kids(QStringLiteral("/Kids\\s*\\[([^\\]]*)\\]"));
        if (const QRegularExpressionMatch match = kids.match(node->dictionary); match.hasMatch()) {
            const std::vector<int64_t> children = references(match.captured(1));
            pending.insert(pending.end(), children.rbegin(), children.rend());
            continue;
        }
        QString resources = node->dictionary;
        if (const int64_t ref = reference(node->dictionary, QStringLiteral("Resources")); ref >= 0) {
            const auto object = file.object(ref);
            if (!object) return std::nullopt;
            resources = object->dictionary;
        }
        if (const int64_t ref = reference(resources, QStringLiteral("Font")); ref >= 0) {
            const auto object = file.object(ref);
            if (!object) return std::nullopt;
            resources = QStringLiteral("/Font ") + object->dictionary;
        }
        std::map<QByteArray, int64_t> fonts;
        static const QRegularExpression fontDictionary(QStringLiteral("/Font\\s*<<([^>]*)>>"));
        static const QRegularExpression fontEntry(QStringLiteral("/([^\\s/<>\\[\\]()]+)\\s+(\\d+)\\s+\\d+\\s+R"));
        for (const QRegularExpressionMatch& entry : fontEntry.globalMatch(fontDictionary.match(resources).captured(1))) {
            const int64_t fontNumber = entry.captured(2).toLongLong();
            const auto font = file.object(fontNumber);
            const bool twoByte = font && font->dictionary.contains(QRegularExpression(QStringLiteral("/Subtype\\s*/Type0"))) &&
                                 font->dictionary.contains(QRegularExpression(QStringLiteral("/Encoding\\s*/Identity-H")));
            fonts[entry.captured(1).toLatin1()] = twoByte ? fontNumber : -1;
            if (twoByte) toUnicodeOfFont[fontNumber] = reference(font->dictionary, QStringLiteral("ToUnicode"));
        }
        static const QRegularExpression contentsArray(QStringLiteral("/Contents\\s*\\[([^\\]]*)\\]"));
        std::vector<int64_t> contents = references(contentsArray.match(node->dictionary).captured(1));
        if (contents.empty()) contents.push_back(reference(node->dictionary, QStringLiteral("Contents")));
        for (const int64_t ref : contents) {
            if (ref < 0) continue;
            const auto content = file.object(ref);
            if (!content || !content->stream || !addShows(*content->stream, fonts, shows)) return std::nullopt;
        }
    }
    return shows;
}

// The codes a character map gives characters already.
std::set<uint16_t> mappedCodes(const QString& map) {
    std::set<uint16_t> codes;
    static const QRegularExpression chars(QStringLiteral("beginbfchar(.*?)endbfchar"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression ranges(QStringLiteral("beginbfrange(.*?)endbfrange"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression charEntry(QStringLiteral("<([0-9A-Fa-f]+)>\\s*<[0-9A-Fa-f]*>"));
    static const QRegularExpression rangeEntry(
        QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>\\s*(?:<[0-9A-Fa-f]*>|\\[[^\\]]*\\])"));
    for (const QRegularExpressionMatch& section : chars.globalMatch(map))
        for (const QRegularExpressionMatch& entry : charEntry.globalMatch(section.captured(1)))
            codes.insert(static_cast<uint16_t>(entry.captured(1).toUInt(nullptr, 16)));
    for (const QRegularExpressionMatch& section : ranges.globalMatch(map))
        for (const QRegularExpressionMatch& entry : rangeEntry.globalMatch(section.captured(1))) {
            const uint32_t first = entry.captured(1).toUInt(nullptr, 16);
            const uint32_t last = std::min<uint32_t>(entry.captured(2).toUInt(nullptr, 16), 0xFFFF);
            for (uint32_t code = first; code <= last; ++code) codes.insert(static_cast<uint16_t>(code));
        }
    return codes;
}

QByteArray utf16Hex(const QString& text) {
    QByteArray hex;
    for (const QChar c : text) hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex;
}

// `map` with the characters of `texts` for the codes it lacks, or nothing when it lacks none.
std::optional<QByteArray> completedMap(const QByteArray& map, const std::map<uint16_t, QString>& texts) {
    const QString text = QString::fromLatin1(map);
    const qsizetype end = text.lastIndexOf(QStringLiteral("endcmap"));
    if (end < 0) return std::nullopt;
    const std::set<uint16_t> mapped = mappedCodes(text);
    std::vector<std::pair<uint16_t, QString>> missing;
    for (const auto& [code, characters] : texts)
        if (!mapped.count(code)) missing.emplace_back(code, characters);
    if (missing.empty()) return std::nullopt;
    // A character map takes at most 100 entries a section.
    constexpr size_t kEntriesPerSection = 100;
    QByteArray sections;
    for (size_t first = 0; first < missing.size(); first += kEntriesPerSection) {
        const size_t count = std::min(kEntriesPerSection, missing.size() - first);
        sections += QByteArray::number(static_cast<qulonglong>(count)) + " beginbfchar\n";
        for (size_t i = first; i < first + count; ++i)
            sections += "<" + utf16Hex(QString(QChar(missing[i].first))) + "> <" + utf16Hex(missing[i].second) + ">\n";
        sections += "endbfchar\n";
    }
    return map.left(end) + sections + map.mid(end);
}

// `pdf` with `objects` (number, new stream without filter) in an update appended to it: each
// object's new text, a cross-reference section for them and a trailer pointing back at the
// document's own table, so that the bytes already written stay as they are.
QByteArray withUpdate(QByteArray pdf, const PdfFile& file, const std::map<int64_t, QByteArray>& objects) {
    if (!pdf.endsWith('\n')) pdf += '\n';
    std::map<int64_t, qsizetype> offsets;
    for (const auto& [number, stream] : objects) {
        offsets[number] = pdf.size();
        pdf += QByteArray::number(number) + " 0 obj\n<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" +
               stream + "\nendstream\nendobj\n";
    }
    const qsizetype table = pdf.size();
    pdf += "xref\n";
    for (const auto& [number, offset] : offsets)
        pdf += QByteArray::number(number) + " 1\n" + QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    QString trailer = file.trailer();
    trailer.remove(QRegularExpression(QStringLiteral("/Prev\\s+\\d+")));
    trailer.replace(trailer.indexOf(QStringLiteral("<<")), 2,
                    QStringLiteral("<<\n/Prev %1").arg(file.crossReferenceOffset()));
    pdf += "trailer\n" + trailer.toLatin1() + "\nstartxref\n" + QByteArray::number(table) + "\n%%EOF\n";
    return pdf;
}

// The glyph runs of a one-line layout in the order its text is read. The layout gives one run a
// font, all its glyphs together; a line that falls back to other fonts is taken apart where its
// font changes, so that a reader following the document's order meets "you 👍 done" in that
// order rather than "you done" and then "👍".
QList<QGlyphRun> runsInReadingOrder(const QTextLayout& layout) {
    QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() <= 1) return runs;
    runs.clear();
    const QString text = layout.text();
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    QRawFont font;
    for (qsizetype at = 0, end = clusters.toNextBoundary(); end != -1; at = end, end = clusters.toNextBoundary()) {
        const QList<QGlyphRun> cluster = layout.glyphRuns(static_cast<int>(at), static_cast<int>(end - at));
        if (cluster.isEmpty() || cluster[0].rawFont() == font) continue;
        if (at > start) runs += layout.glyphRuns(static_cast<int>(start), static_cast<int>(at - start));
        start = at;
        font = cluster[0].rawFont();
    }
    runs += layout.glyphRuns(static_cast<int>(start), static_cast<int>(text.size() - start));
    return runs;
}

}  // namespace

void PdfTextLayer::drawLayout(QPainter& painter, const QTextLayout& layout, const QPointF& position,
                              PdfTextLayer* textLayer) {
    const QList<QGlyphRun> runs = runsInReadingOrder(layout);
    for (const QGlyphRun& run : runs) painter.drawGlyphRun(position, run);
    if (textLayer) textLayer->note(layout, runs);
}

void PdfTextLayer::note(const QTextLayout& layout, const QList<QGlyphRun>& runs) {
    // The characters of the glyphs drawn for text beyond the Basic Multilingual Plane, found a
    // character cluster at a time: a cluster drawn as one glyph (👍🏽 in a font that joins them) is
    // that glyph's text; one drawn as a glyph per character gives each glyph its character.
    struct Known {
        QRawFont font;
        uint32_t glyph;
        QString text;
    };
    std::vector<Known> known;
    const QString text = layout.text();
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = clusters.toNextBoundary(); end != -1; start = end, end = clusters.toNextBoundary()) {
        const QString cluster = text.mid(start, end - start);
        if (!beyondTheBasicPlane(cluster)) continue;
        const QList<QGlyphRun> clusterRuns = layout.glyphRuns(static_cast<int>(start), static_cast<int>(end - start));
        if (clusterRuns.size() != 1) continue;
        const QList<quint32> glyphs = clusterRuns[0].glyphIndexes();
        const QList<uint> characters = cluster.toUcs4();
        if (glyphs.size() == 1) {
            known.push_back({clusterRuns[0].rawFont(), glyphs[0], cluster});
        } else if (glyphs.size() == characters.size()) {
            for (qsizetype i = 0; i < glyphs.size(); ++i) {
                const char32_t character = characters[i];
                known.push_back({clusterRuns[0].rawFont(), glyphs[i], QString::fromUcs4(&character, 1)});
            }
        }
    }
    for (const QGlyphRun& run : runs) {
        const QRawFont font = run.rawFont();
        for (const quint32 glyph : run.glyphIndexes()) {
            const auto found = std::find_if(known.begin(), known.end(),
                                            [&](const Known& k) { return k.glyph == glyph && k.font == font; });
            notes_.push_back({glyph, found == known.end() ? QString() : found->text});
        }
    }
}

QByteArray PdfTextLayer::completed(const QByteArray& pdf) const {
    if (std::none_of(notes_.begin(), notes_.end(), [](const Note& n) { return !n.text.isEmpty(); })) return pdf;
    const PdfFile file(pdf);
    if (!file.isRead()) return pdf;
    std::map<int64_t, int64_t> toUnicodeOfFont;
    const std::optional<std::vector<Show>> shows = showsOfDocument(file, toUnicodeOfFont);
    if (!shows || shows->size() != notes_.size()) return pdf;

    // Paired in order, each code of a font must stand for one glyph and each glyph for one code;
    // anything else means the pairing is off, and then no character is put anywhere.
    std::map<int64_t, std::map<uint16_t, uint32_t>> glyphOfCode;
    std::map<int64_t, std::map<uint32_t, uint16_t>> codeOfGlyph;
    std::map<int64_t, std::map<uint16_t, QString>> texts;
    for (size_t i = 0; i < notes_.size(); ++i) {
        const Show& show = (*shows)[i];
        const Note& note = notes_[i];
        const auto [glyph, newCode] = glyphOfCode[show.font].emplace(show.code, note.glyph);
        const auto [code, newGlyph] = codeOfGlyph[show.font].emplace(note.glyph, show.code);
        if (glyph->second != note.glyph || code->second != show.code) return pdf;
        if (!note.text.isEmpty()) texts[show.font].emplace(show.code, note.text);
    }

    std::map<int64_t, QByteArray> maps;
    for (const auto& [font, fontTexts] : texts) {
        const int64_t mapNumber = toUnicodeOfFont[font];
        const auto map = file.object(mapNumber);
        if (!map || !map->stream) continue;
        if (auto completedOne = completedMap(*map->stream, fontTexts)) maps[mapNumber] = std::move(*completedOne);
    }
    return maps.empty() ? pdf : withUpdate(pdf, file, maps);
}

}  // namespace qv
