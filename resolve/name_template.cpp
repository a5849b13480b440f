#include "resolve/name_template.h"

#include "resolve/ytdlp.h"

#include <QDate>
#include <QRegularExpression>

namespace kavio {

namespace {

const QRegularExpression &FieldPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\{([^{}]*)\\}"));
    return pattern;
}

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
        if (!FieldValue(match.captured(1), NameFields{}))
            return fail(QStringLiteral("the name template has no field {%1}: it takes {title}, {id}, {site}, {date} "
                                       "and {height}")
                            .arg(match.captured(1)));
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
        name += *FieldValue(match.captured(1), fields);
        from = match.capturedEnd();
    }
    name += used.mid(from);
    return NameFromTitle(name);
}

QString DateField(const QString &uploadDate)
{
    const QDate date = QDate::fromString(uploadDate, QStringLiteral("yyyyMMdd"));
    return uploadDate.size() == 8 && date.isValid() ? date.toString(Qt::ISODate) : QString();
}

}  // namespace kavio
