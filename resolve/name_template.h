#pragma once

#include <QByteArray>
#include <QString>

namespace kavio {

// What a name template may say of a video: its title, its id at its site,
// the site, the day it was published ("2024-05-31") and its height in lines
// ("1080"); each is empty when unknown.
struct NameFields {
    QString Title;
    QString Id;
    QString Site;
    QString Date;
    QString Height;
};

// The template new files are named by unless the user gives a name.
inline constexpr const char *DefaultNameTemplate = "{title}";

// True for a template of text and the fields {title}, {id}, {site}, {date}
// and {height}; else false, with problem naming what is wrong.
bool IsNameTemplate(const QString &nameTemplate, QString *problem = nullptr);

// The name the template gives the video, made safe as a file name
// (resolve/ytdlp.h's NameFromTitle: no separator, no control character, no
// hidden file, cut to a file name's room). A field that is unknown leaves
// nothing, and a template that is not one is taken as the default. Empty when
// nothing is left: the name then stays as it was.
QString NameFromTemplate(const QString &nameTemplate, const NameFields &fields);

// The title a web page gives its video: its og:title, else its <title>,
// with HTML's character references read and white space made single; empty
// when it names none.
QString PageTitleOf(const QByteArray &page);

// yt-dlp's "20240531" as "2024-05-31"; empty for anything else.
QString DateField(const QString &uploadDate);

}  // namespace kavio
