/*
 * Builds file names from templates, and reads the title and date that fill them. One pattern finds
 * the braced fields both when a template is checked and when it is filled in, so a template that
 * passed the check has a value for each field met later. Page titles are cut from raw HTML by
 * regular expressions, with no parser, and character references are read only after the title is
 * picked.
 */
#include "resolve/name_template.h"

#include "resolve/ytdlp.h"

#include <QDate>
#include <QRegularExpression>

namespace kavio {

namespace {

const QRegularExpression &FieldPattern()
{
    // The name inside may hold no brace, so in "{a{title}" only "{title}" matches.
    static const QRegularExpression pattern(QStringLiteral("\\{([^{}]*)\\}"));
    return pattern;
}

// Gives a pointer into fields, valid only as long as fields lives, or null for an unknown name.
// Names match by exact letter case, so "Title" is unknown.
const QString *FieldValue(const QString &name, const NameFields &fields)
{
    if (name == QLatin1StringView("title"))
        return &fields.Title;
    if (name == QLatin1StringView("id"))
        return &fields.Id;
    if (name == QLatin1StringView("site"))
        return &fields.Site;
    if (name == QLatin1StringView("date"))
        return &fields.Date;
    if (name == QLatin1StringView("height"))
        return &fields.Height;
    return nullptr;
}

}  // namespace

bool IsNameTemplate(const QString &nameTemplate, QString *problem)
{
    const auto fail = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return false;
    };
    if (nameTemplate.trimmed().isEmpty())
        return fail(QStringLiteral("the name template is empty"));
    QString rest = nameTemplate;
    for (const QRegularExpressionMatch &match : FieldPattern().globalMatch(nameTemplate)) {
        // Only null or not matters here, so pointing into a temporary does no harm.
        if (!FieldValue(match.captured(1), NameFields{}))
            return fail(QStringLiteral("the name template has no field {%1}: it takes {title}, {id}, {site}, {date} "
                                       "and {height}")
                            .arg(match.captured(1)));
        // Takes out each copy of the field, so a repeated one is fine; "{{title}}" leaves "{}" and
        // is refused below.
        rest.replace(match.captured(0), QString());
    }
    if (rest.contains(QLatin1Char('{')) || rest.contains(QLatin1Char('}')))
        return fail(QStringLiteral("the name template has a { or } that opens or closes no field"));
    return true;
}

QString NameFromTemplate(const QString &nameTemplate, const NameFields &fields)
{
    const QString used = IsNameTemplate(nameTemplate) ? nameTemplate : QString::fromLatin1(DefaultNameTemplate);
    QString name;
    qsizetype from = 0;
    for (const QRegularExpressionMatch &match : FieldPattern().globalMatch(used)) {
        name += used.mid(from, match.capturedStart() - from);
        // Never null: used passed IsNameTemplate or is the default. The inserted value is not
        // searched again, so a title holding "{id}" keeps it as text.
        name += *FieldValue(match.captured(1), fields);
        from = match.capturedEnd();
    }
    name += used.mid(from);
    // Cleaning the joined name covers the template's own text as well as the field values.
    return NameFromTitle(name);
}

namespace {

// &amp; &lt; &gt; &quot; &apos; &#39; &#x27; and the like; others stay as written.
QString ReadCharacterReferences(const QString &text)
{
    // The digit limits keep each number within 32 bits. One pass only: "&amp;lt;" becomes "&lt;",
    // not "<".
    static const QRegularExpression reference(QStringLiteral("&(#x[0-9a-fA-F]{1,6}|#[0-9]{1,7}|amp|lt|gt|quot|apos|nbsp);"));
    QString out;
    qsizetype from = 0;
    for (const QRegularExpressionMatch &match : reference.globalMatch(text)) {
        out += text.mid(from, match.capturedStart() - from);
        const QString name = match.captured(1);
        char32_t c = 0;
        // Must be tested before the plain "#", which "#x27" also starts with.
        if (name.startsWith(QLatin1String("#x")))
            c = char32_t(name.mid(2).toUInt(nullptr, 16));
        else if (name.startsWith(QLatin1Char('#')))
            c = char32_t(name.mid(1).toUInt());
        else
            c = name == QLatin1String("amp")    ? U'&'
                : name == QLatin1String("lt")   ? U'<'
                : name == QLatin1String("gt")   ? U'>'
                : name == QLatin1String("quot") ? U'"'
                : name == QLatin1String("apos") ? U'\''
                                                : U' ';
        // Zero, surrogates and numbers past U+10FFFF are dropped, reference and all.
        if (c > 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF))
            out += QString::fromUcs4(&c, 1);
        from = match.capturedEnd();
    }
    return out + text.mid(from);
}

}  // namespace

QString PageTitleOf(const QByteArray &page)
{
    // Only the head is looked at: the title is there, and a page may be large.
    const QString head = QString::fromUtf8(page.left(256 * 1024));
    static const QRegularExpression og(
        QStringLiteral("<meta\\s[^>]*(?:property|name)\\s*=\\s*[\"']og:title[\"'][^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression content(QStringLiteral("content\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]{1,2000})</title>"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString found;
    if (const QRegularExpressionMatch tag = og.match(head); tag.hasMatch()) {
        const QRegularExpressionMatch value = content.match(tag.captured(0));
        // At most one of the two quote styles matched; the other group is empty, so joining them
        // gives the value.
        found = value.captured(1) + value.captured(2);
    }
    // A blank og:title counts as missing.
    if (found.trimmed().isEmpty())
        found = title.match(head).captured(1);
    // References come first, so that white space they produce is made single too.
    return ReadCharacterReferences(found).simplified();
}

QString DateField(const QString &uploadDate)
{
    // A well-formed but impossible day such as "20240230" is invalid and gives an empty string.
    const QDate date = QDate::fromString(uploadDate, QStringLiteral("yyyyMMdd"));
    return uploadDate.size() == 8 && date.isValid() ? date.toString(Qt::ISODate) : QString();
}

}  // namespace kavio
