#include "testing/qvtextcheck.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "controls/qvownerdrawbutton.h"
#include "controls/qvtabrows.h"
#include "host/qvdialog.h"

namespace {

class Faults {
public:
    explicit Faults(QWidget* window) : window_(window) {}

    // A raw key or an entity in any shown text.
    void CheckWords(QWidget* control, const QString& shown) {
        static const QRegularExpression key(QStringLiteral("\\bERR_[A-Za-z0-9_]+"));
        static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);"));
        const QRegularExpressionMatch keyMatch = key.match(shown);
        if (keyMatch.hasMatch()) Add(control, shown, "shows the raw key " + keyMatch.captured().toStdString());
        const QRegularExpressionMatch entityMatch = entity.match(shown);
        if (entityMatch.hasMatch()) Add(control, shown, "shows the entity " + entityMatch.captured().toStdString());
    }

    // The text's size against the room it has, with the ancestors' clipping.
    // The text stands in its room as the alignment places it (a button
    // centres it): a room wide enough in sum still cuts a centred text off
    // when its parent hides the room's far side.
    void CheckFits(QWidget* control, const QString& shown, QSize needed, QRect room,
                   Qt::Alignment alignment = Qt::AlignLeft) {
        const QRect visible = room & Clip(control);
        // A control wholly outside the window (kept for the keyboard while
        // the window paints its face) shows nothing that could be cut off.
        if (Clip(control).isEmpty()) return;
        const QRect drawn = QStyle::alignedRect(control->layoutDirection(),
                                                (alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                                                QSize(std::min(needed.width(), room.width()), needed.height()), room);
        const bool tooWide =
            needed.width() > visible.width() || drawn.left() < visible.left() || drawn.right() > visible.right();
        bool tooTall = needed.height() > visible.height();
        // One line a little taller than its room loses only the empty top
        // and bottom of its line box: what counts is whether the glyphs,
        // centred as the style draws them, stay inside.
        const QFontMetrics metrics = control->fontMetrics();
        if (tooTall && !tooWide && !shown.contains('\n') && needed.height() < 2 * metrics.lineSpacing()) {
            const QRect ink = metrics.tightBoundingRect(shown);
            const int baseline = visible.top() + (visible.height() - metrics.height()) / 2 + metrics.ascent();
            tooTall = baseline + ink.top() < visible.top() || baseline + ink.bottom() > visible.bottom();
        }
        if (tooWide || tooTall) {
            Add(control, shown,
                "is cut off: needs " + Size(needed) + " px, has " + Size(visible.size()) +
                    (visible != room ? " (clipped by its parent; its own room " + Size(room.size()) + ")" : ""));
        }
    }

    // A button draws its face and frame over its whole rectangle: a parent
    // that hides part of it cuts the button off, even where its text still
    // fits in what shows.
    void CheckWholeButton(QWidget* button, const QString& shown) {
        const QRect visible = Clip(button);
        if (visible.isEmpty() || visible == button->rect()) return;
        Add(button, shown,
            "is cut off: its parent shows " + Size(visible.size()) + " px of its " + Size(button->size()) + " px");
    }

    void Add(QWidget* control, const QString& shown, const std::string& problem) {
        std::string line = control->metaObject()->className();
        if (!control->objectName().isEmpty()) line += " '" + control->objectName().toStdString() + "'";
        line += " \"" + shown.toStdString() + "\" " + problem;
        lines_.push_back(line);
    }

    std::vector<std::string> Lines() const { return lines_; }

private:
    static std::string Size(QSize size) { return std::to_string(size.width()) + "x" + std::to_string(size.height()); }

    // The part of the control's rectangle its ancestors let show, in the
    // control's coordinates (a scroll area's contents scroll: the walk ends there).
    QRect Clip(QWidget* control) const {
        QRect clip = control->rect();
        QPoint offset(0, 0);
        for (QWidget* child = control; child != window_ && child->parentWidget() != nullptr;
             child = child->parentWidget()) {
            QWidget* parent = child->parentWidget();
            if (qobject_cast<QAbstractScrollArea*>(parent->parentWidget()) != nullptr &&
                qobject_cast<QAbstractScrollArea*>(parent->parentWidget())->viewport() == parent) {
                break;
            }
            offset += child->pos();
            clip &= parent->rect().translated(-offset);
        }
        return clip;
    }

    QWidget* window_;
    std::vector<std::string> lines_;
};

QString WithoutMnemonics(QString text) {
    QString shown;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

void CheckLabel(Faults& faults, QLabel* label) {
    const QString text = label->text();
    if (text.isEmpty()) return;
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    QString shown = text;
    if (rich) {
        QTextDocument document;
        document.setHtml(text);
        shown = document.toPlainText();
    } else if (label->buddy() != nullptr) {
        shown = WithoutMnemonics(text);
    }
    faults.CheckWords(label, shown);
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        faults.CheckFits(label, shown, QSize(label->width(), needed), label->rect());
    } else {
        // The size the label asks for holds its margins, indent and the text.
        faults.CheckFits(label, shown, label->sizeHint(), label->rect(), label->alignment());
    }
}

QSize TextSize(const QWidget* control, const QString& text) {
    return control->fontMetrics().size(Qt::TextShowMnemonic, text);
}

void CheckButton(Faults& faults, QAbstractButton* button) {
    const QString text = button->text();
    if (text.isEmpty()) return;
    const QString shown = WithoutMnemonics(text);
    faults.CheckWords(button, shown);
    if (qobject_cast<QPushButton*>(button) != nullptr) faults.CheckWholeButton(button, shown);
    if (dynamic_cast<QvOwnerDrawButton*>(button) != nullptr) {
        // Its owner paints the face: the text needs at least its own size
        // inside the button, where the owner centres it.
        faults.CheckFits(button, shown, TextSize(button, text), button->rect(), Qt::AlignHCenter);
        return;
    }
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<QCheckBox*>(button) != nullptr) contents = QStyle::SE_CheckBoxContents;
    if (qobject_cast<QRadioButton*>(button) != nullptr) contents = QStyle::SE_RadioButtonContents;
    const QRect room = button->style()->subElementRect(contents, &option, button);
    QSize needed = TextSize(button, text);
    if (!button->icon().isNull()) needed.rwidth() += button->iconSize().width() + 4;
    // A push button centres its text; a check box or radio button puts it
    // after the indicator.
    const bool pushButton = contents == QStyle::SE_PushButtonContents;
    faults.CheckFits(button, shown, needed, room, pushButton ? Qt::AlignHCenter : Qt::AlignLeft);
}

void CheckGroupBox(Faults& faults, QGroupBox* box) {
    const QString title = box->title();
    if (title.isEmpty()) return;
    const QString shown = WithoutMnemonics(title);
    faults.CheckWords(box, shown);
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = title;
    option.lineWidth = 1;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    if (box->isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
    const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    // The label's rectangle is the text's own size; the box is its room.
    const QRect room = QRect(label.left(), label.top(), box->width() - label.left(), label.height());
    faults.CheckFits(box, shown, QSize(TextSize(box, title).width(), label.height()), room);
}

// One tab's text against the style's text rectangle in the tab, within the
// control (a tab beyond a bar's end, reached with its scroll buttons, is cut
// off too). The option holds the tab's shape, icon and mode.
void CheckTab(Faults& faults, QWidget* control, QStyleOptionTab option, const QString& text, QRect tab) {
    if (text.isEmpty()) return;
    const QString shown = WithoutMnemonics(text);
    faults.CheckWords(control, shown);
    option.rect = tab;
    option.text = text;
    const QRect room = control->style()->subElementRect(QStyle::SE_TabBarTabText, &option, control) & control->rect();
    faults.CheckFits(control, shown, TextSize(control, text), room, Qt::AlignHCenter);
}

void CheckTabs(Faults& faults, QTabBar* bar) {
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i)) continue;
        QStyleOptionTab option;
        option.initFrom(bar);
        option.shape = bar->shape();
        option.icon = bar->tabIcon(i);
        option.iconSize = bar->iconSize();
        option.documentMode = bar->documentMode();
        CheckTab(faults, bar, option, bar->tabText(i), bar->tabRect(i));
    }
}

void CheckTabRows(Faults& faults, QvTabRows* rows) {
    for (int i = 0; i < rows->Count(); ++i) {
        QStyleOptionTab option;
        option.initFrom(rows);
        option.shape = QTabBar::RoundedNorth;
        CheckTab(faults, rows, option, rows->TabText(i), rows->TabRect(i));
    }
}

void CheckCombo(Faults& faults, QComboBox* combo) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.subControls = QStyle::SC_All;
    option.iconSize = combo->iconSize();
    // The chosen item is drawn one pixel in from each side of the field.
    const QRect room =
        combo->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
            .adjusted(1, 0, -1, 0);
    for (int i = 0; i < combo->count(); ++i) {
        const QString text = combo->itemText(i);
        if (text.isEmpty()) continue;
        faults.CheckWords(combo, text);
        QSize needed = combo->fontMetrics().size(Qt::TextSingleLine, text);
        if (!combo->itemIcon(i).isNull()) needed.rwidth() += combo->iconSize().width() + 4;
        // Only the width: the field is as tall as the style makes it.
        needed.setHeight(std::min(needed.height(), room.height()));
        faults.CheckFits(combo, text, needed, room);
    }
}

void CheckItems(Faults& faults, QWidget* control) {
    if (auto* list = qobject_cast<QListWidget*>(control)) {
        for (int i = 0; i < list->count(); ++i) faults.CheckWords(list, list->item(i)->text());
    } else if (auto* tree = qobject_cast<QTreeWidget*>(control)) {
        for (int column = 0; column < tree->columnCount(); ++column) {
            faults.CheckWords(tree, tree->headerItem()->text(column));
        }
        for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
            for (int column = 0; column < tree->columnCount(); ++column) {
                faults.CheckWords(tree, (*it)->text(column));
            }
        }
    }
}

}  // namespace

std::vector<std::string> QvTextWordFaults(const std::string& text) {
    QWidget nowhere;
    nowhere.setObjectName("text");
    Faults faults(&nowhere);
    faults.CheckWords(&nowhere, QString::fromStdString(text));
    return faults.Lines();
}

std::vector<std::string> QvShownTextFaults(QWidget* window) {
    Faults faults(window);
    faults.CheckWords(window, window->windowTitle());
    QList<QWidget*> controls = window->findChildren<QWidget*>();
    controls.prepend(window);
    for (QWidget* control : controls) {
        if (!control->isVisible()) continue;
        if (auto* label = qobject_cast<QLabel*>(control)) {
            CheckLabel(faults, label);
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            if (qobject_cast<QPushButton*>(control) != nullptr || qobject_cast<QCheckBox*>(control) != nullptr ||
                qobject_cast<QRadioButton*>(control) != nullptr) {
                CheckButton(faults, button);
            }
        } else if (auto* box = qobject_cast<QGroupBox*>(control)) {
            CheckGroupBox(faults, box);
        } else if (auto* bar = qobject_cast<QTabBar*>(control)) {
            CheckTabs(faults, bar);
        } else if (auto* rows = dynamic_cast<QvTabRows*>(control)) {
            CheckTabRows(faults, rows);
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            CheckCombo(faults, combo);
        } else {
            CheckItems(faults, control);
        }
    }
    return faults.Lines();
}

std::vector<std::string> QvTextFileLanguages(const std::string& path, const std::string& element) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString xml = QString::fromUtf8(file.readAll());
    const QRegularExpression lang("<" + QRegularExpression::escape(QString::fromStdString(element)) +
                                  "\\s+lang=\"([A-Za-z_]+)\"");
    std::vector<std::string> languages;
    for (auto it = lang.globalMatch(xml); it.hasNext();) {
        const std::string found = it.next().captured(1).toStdString();
        if (std::find(languages.begin(), languages.end(), found) == languages.end()) languages.push_back(found);
    }
    return languages;
}

void QvShowForTextCheck(QWidget* window) {
    if (auto* dialog = dynamic_cast<QvDialog*>(window)) {
        dialog->Show();
    } else {
        window->show();
    }
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    window->grab();
}

void QvSaveScreenPicture(QWidget* window, const std::string& windowName, const std::string& language) {
    const char* folder = std::getenv("QV_TEXTCHECK_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0' || window == nullptr || window->screen() == nullptr) return;
    QString name = QString::fromStdString(windowName);
    for (QChar& c : name) {
        if (!c.isLetterOrNumber()) c = '_';
    }
    const QString dir = QString::fromUtf8(folder) + "/" + QString::fromStdString(language);
    QDir().mkpath(dir);
    QString path = dir + "/" + name + ".png";
    for (int n = 2; QFile::exists(path); ++n) path = dir + "/" + name + "_" + QString::number(n) + ".png";
    // The X server shows a window's pixels only once Qt has answered its
    // first expose: wait for that, let the paint reach the server, then ask
    // for the window's pixels. A window still black then is what a user
    // would see, and is saved as it is, named so.
    (void)QTest::qWaitForWindowExposed(window);  // a window never shown is saved black
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QImage shown = window->screen()->grabWindow(window->winId()).toImage();
    bool black = true;
    for (int y = 0; y < shown.height() && black; y += 7) {
        for (int x = 0; x < shown.width() && black; x += 7) black = (shown.pixel(x, y) & 0xFFFFFF) == 0;
    }
    if (black) path.insert(path.size() - 4, "_black");
    shown.save(path, "PNG");
}

::testing::AssertionResult QvShowsWholeTexts(QWidget* window, const std::string& windowName,
                                             const std::string& language,
                                             const std::vector<std::string>& missingKeys) {
    QvSaveScreenPicture(window, windowName, language);
    std::vector<std::string> lines = QvShownTextFaults(window);
    for (const std::string& key : missingKeys) lines.push_back("the text lookup found no text for " + key);
    if (lines.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << windowName << " in " << language << ":";
    for (const std::string& line : lines) failure << "\n  " << line;
    return failure;
}
