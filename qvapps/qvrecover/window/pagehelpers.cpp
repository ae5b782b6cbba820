/*
 * Small helpers that the wizard's pages and frame share: fonts, paths, layout, and the wording of
 * dates and file kinds. They keep no state beyond compiled patterns and read the current language
 * at each call, so a text made earlier has to be made again after a language change. Conversions
 * that fail fall back to the input, an empty string or a general word instead of reporting an
 * error.
 */
#include "pagehelpers.h"

#include <QDateTime>
#include <QLocale>
#include <QMimeDatabase>
#include <QRegularExpression>

#include "app/selectfiles_rules.h"
#include "controls/wndresizer_rules.h"
#include "host/qvdialog.h"
#include "qvpaths.h"
#include "texts/uilanguage.h"

// Turns points into pixels at 96 per inch, dropping the fraction: 9 points give 12 pixels, 10 give
// 13. Weights from 700 are bold, 600 to 699 demi-bold, lower ones normal.
QFont PageFont(int points, int weight) {
    QFont font("Segoe UI");
    font.setPixelSize(points * 96 / 72);
    font.setWeight(weight >= 700 ? QFont::Bold : weight >= 600 ? QFont::DemiBold : QFont::Normal);
    return font;
}

void SetControlFont(QvDialog* dialog, int id, const QFont& font) {
    if (QWidget* control = dialog->Control(id)) control->setFont(font);
}

// Only a path that starts with '/' is converted; other text, and a path that has no Windows form,
// comes back as picked.
std::string SuitePath(const std::string& picked) {
    std::string windows;
    if (!picked.empty() && picked[0] == '/' && qvhost::HostPathToWindows(picked, &windows)) return windows;
    return picked;
}

// Empty when the path has no place on this host.
std::string PickerStartFolder(const std::string& suitePath) {
    std::string host;
    if (!qvhost::WindowsPathToHost(suitePath, &host)) return "";
    return host;
}

UiTextLookup UiTexts() {
    return [](const char* key) { return GetUiText(key); };
}

// The resizer computes first, then its rectangles are copied to the widgets. Panels for which
// controlOf gives null are skipped.
void PlaceControlsByResizer(ResizerLayout& resizer, int width, int height,
                            const std::function<QWidget*(int)>& controlOf) {
    resizer.Layout(width, height);
    for (CUIPanel* panel : resizer.UIPanels()) {
        if (QWidget* control = controlOf(panel->controlId)) {
            control->setGeometry(panel->rect.left, panel->rect.top, panel->rect.Width(), panel->rect.Height());
        }
    }
}

namespace {

// The language's long date without the weekday, its month's name
// shortened, then its short time: "d. MMM yyyy HH:mm" in German,
// "MMM d, yyyy h:mm AP" in English.
QString ModifiedTimePattern(const QLocale& locale) {
    // Removes "dddd" with the separators after it, or before it when it stands last: "dddd, MMMM
    // d, yyyy" becomes "MMMM d, yyyy". A single "d" for the day stays.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.\\s]*|[,\\s]*d{4}"));
    QString date = locale.dateFormat(QLocale::LongFormat);
    date.remove(weekday);
    date.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return date.trimmed() + QStringLiteral(" ") + locale.timeFormat(QLocale::ShortFormat);
}

}  // namespace

// English and an unset language show the server's text as it is. Otherwise it is parsed and
// written in the language's form, so "2:07 PM" becomes "14:07" in German; text that does not parse
// is shown unchanged.
std::string ModifiedTimeText(const std::string& serverText) {
    const std::string shown = ServerText(serverText);
    QString tag = QString::fromStdString(CurrentLanguageTag());
    if (tag.isEmpty() || tag.startsWith(QStringLiteral("en"))) return shown;
    QString text = QString::fromStdString(shown);
    // No-break spaces would not match the plain ones in the pattern below.
    text.replace(QChar(0x00A0), QChar(' '));
    text.replace(QChar(0x202F), QChar(' '));
    // The C locale is used because its month names and AM/PM are English whatever the system's
    // language.
    const QDateTime when = QLocale::c().toDateTime(text.simplified(), QStringLiteral("MMM d, yyyy, h:mm AP"));
    if (!when.isValid()) return shown;
    const QLocale locale(tag.replace('-', '_'));
    return locale.toString(when, ModifiedTimePattern(locale)).toStdString();
}

QString PickerDateFormat(const QLocale& locale) {
    QString date = locale.dateFormat(QLocale::ShortFormat);
    // Matches exactly two y, so "dd.MM.yy" becomes "dd.MM.yyyy" while a four-digit year is left
    // alone.
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    date.replace(shortYear, QStringLiteral("yyyy"));
    return date;
}

QString PickerTimeFormat(const QLocale& locale) {
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // The seconds follow the minutes; a form that has them already keeps it.
    static const QRegularExpression minutes(QStringLiteral("mm(?![:.]s)"));
    if (!time.contains(QLatin1Char('s')))
        time.replace(minutes, QStringLiteral("mm:ss"));
    // "h:mm AP" has become "h:mm:ss AP" here, with the AM/PM mark still last.
    return time;
}

std::string FileTypeName(const std::string& utf8Name) {
    const QString name = QString::fromStdString(utf8Name);
    // The system's descriptions of file types are in English here: another
    // language says the kind in its own words.
    const std::string language = CurrentLanguageTag();
    const bool english = language.empty() || language.rfind("en", 0) == 0;
    // Matches by name alone, so the file need not exist on this machine.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (english && type.isValid() && !type.isDefault() && !type.comment().isEmpty())
        return type.comment().toStdString();
    const std::string word = GetUiText("fileKindFile");
    const qsizetype dot = name.lastIndexOf('.');
    // Without a dot, or with the dot as last character, there is no extension to name; "scan.xyz"
    // goes on and gives "XYZ" before the word.
    if (dot < 0 || dot + 1 >= name.size()) return word;
    return name.mid(dot + 1).toUpper().toStdString() + " " + word;
}
