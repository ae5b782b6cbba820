/*
 * Runs a wizard as one frame window over an ordered list of pages, whose windows are made at their
 * first activation. A button press reaches the frame's OnCommand, goes on to Next, Back, Finish or
 * Cancel, and the page's hooks may refuse the step. Moves end in ActivatePage, which hides the old
 * page and lays the new one over the placeholder control. The frame adds the resizer layout, the
 * button row decided from the active page and the sign-in step, texts, colours and messages from a
 * second start. After a size change the layout must run before UpdateButtons, which corrects Back
 * and Next on top of it.
 */
#include "newwizdialog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "app/qvrecoverapp_rules.h"
#include "controls/qvlinklabel.h"
#include "lib/apicontext.h"
#include "pagehelpers.h"
#include "qvrecoverwindows.h"
#include "recovercontrols.h"
#include "restore_processor/restoreprocessormaps.h"
#include "signinpages.h"
#include "texts/uilanguage.h"
#include "wizardprompts.h"

namespace {

// The frame's client area in design pixels and its controls' first places.
constexpr int kClientWidth = 784;
constexpr int kClientHeight = 651;
// The minimum layout size less 30 and less 40.
constexpr int kMinClientWidth = 770;
// The frame opens at 784 x 651, so it can shrink by 14 pixels in width but by only 1 in height.
constexpr int kMinClientHeight = 650;

struct Place {
    int id;
    QRect rect;
};
// Back and Next together span 292 to 492, centred on 392, half of the 784 client width; Restore
// alone is centred too, as (784 - 90) / 2 = 347. Finish and Cancel share one rectangle, so at most
// one of them should be shown at a time.
const Place kFramePlaces[] = {
    {kIdPagePlaceholder, QRect(0, 0, kClientWidth, 590)},
    {kIdBack, QRect(292, 606, 90, 26)},
    {kIdNext, QRect(402, 606, 90, 26)},
    {kIdRestore, QRect(347, 606, 90, 26)},
    {kIdFinish, QRect(600, 606, 90, 26)},
    {IDCANCEL, QRect(600, 606, 90, 26)},
    {kIdHelpLink, QRect(650, 612, 90, 18)},
    {kIdHelpIcon, QRect(748, 609, 24, 24)},
};

// The rows carry zero rectangles because the CMasterDlg constructor places the controls from
// kFramePlaces right after it creates them.
QvTemplate FrameTemplate() {
    QvTemplate t;
    t.caption = "Quorvane Restore";
    t.rows = {
        {kIdPagePlaceholder, QvControlKind::kPicture, 0, 0, 0, 0, kStyleHidden, ""},
        {kIdFinish, QvControlKind::kPushButton, 0, 0, 0, 0, kStyleHidden | kStyleDisabled, "Finish"},
        {IDCANCEL, QvControlKind::kPushButton, 0, 0, 0, 0, kStyleHidden, "Cancel"},
        {kIdRestore, QvControlKind::kPushButton, 0, 0, 0, 0, kStyleHidden, "&Restore"},
        {kIdBack, QvControlKind::kPushButton, 0, 0, 0, 0, 0, "< Back"},
        {kIdNext, QvControlKind::kPushButton, 0, 0, 0, 0, kStyleDefault, "Next >"},
        {kIdHelpLink, QvControlKind::kLink, 0, 0, 0, 0, 0, "Get Help"},
        {kIdHelpIcon, QvControlKind::kOwnerDrawButton, 0, 0, 0, 0, 0, ""},
    };
    return t;
}

// Shared by every frame of the process: the first UpdateButtons that finds both buttons fills
// them, and later frames reuse the same rectangles.
bool g_firstRectsKnown = false;
QRect g_firstBack, g_firstNext;

}  // namespace

// Clearing the flag is enough, since the next UpdateButtons overwrites both rectangles.
void ResetWizardFirstRectanglesForTesting() { g_firstRectsKnown = false; }

// ---------------------------------------------------------------- pages

QvTemplate CNewWizPage::PageTemplate() const { return QvTemplate{}; }

// ActivatePage calls this while the page's created flag is still false. OnPageInit therefore runs
// on a hidden page that has its controls but is not yet active; OnPageCreated follows later.
bool CNewWizPage::CreatePage(CNewWizDialog* parent) {
    parent_ = parent;
    // Qt::Widget makes the dialog a child inside the wizard instead of a window of its own.
    setParent(parent, Qt::Widget);
    CreateFromTemplate(PageTemplate());
    // Lifts the size limits so that setGeometry can later fit the page to the placeholder,
    // whatever size the template gave it.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    ApplyDialogColours(this);
    Show();
    hide();
    OnPageInit();
    return true;
}

// Takes a new rectangle only when GetPageRect reports a change. With the base wizard, which
// answers false, the page stays where ActivatePage moved it.
void CNewWizPage::OnSetActive() {
    QRect rect;
    if (parent_ != nullptr && parent_->GetPageRect(&rect)) setGeometry(rect);
}

void CNewWizPage::OnCommand(int id, int code) {
    if (id == IDOK) {
        // Posting lets the page's own key or click handling finish before Next hides the page. The
        // -1 is the mark by which CMasterDlg::OnUser knows a posted command.
        if (parent_ != nullptr) parent_->PostUser(-1, kIdNext, 0);  // a posted WM_COMMAND of Next
        return;
    }
    // Swallowed here, so a cancel inside a page neither closes the page nor reaches the wizard's
    // Cancel.
    if (id == IDCANCEL) return;
    QvDialog::OnCommand(id, code);
}

// ---------------------------------------------------------------- wizard

CNewWizPage::~CNewWizPage() {
    // owner_ is null when the page was never added or the wizard died first, so pages and wizard
    // may be destroyed in either order.
    if (owner_ != nullptr) owner_->ForgetPage(this);
}

// The wizard does not delete its pages; it only cuts their link back, or their destructors would
// call ForgetPage on a wizard that is gone.
CNewWizDialog::~CNewWizDialog() {
    for (CNewWizPage* page : pages_) page->owner_ = nullptr;
}

// Runs from the page's destructor, so it may use the pointer as a key but must not call the page's
// hooks.
void CNewWizDialog::ForgetPage(CNewWizPage* page) {
    std::erase(pages_, page);
    buttonIds_.erase(page);
}

// The order of the calls is the order of the wizard: Next and Back work on positions in pages_,
// not on page ids. The page must not be null, and its window is not made yet.
void CNewWizDialog::AddPage(CNewWizPage* page, int pageId) {
    page->pageId = pageId;
    page->owner_ = this;
    pages_.push_back(page);
    if (page->ButtonId() != 0) buttonIds_[page] = page->ButtonId();
}

// Gives -1 for a page that is not in the list, null included, so callers can pass the result of
// ActivePage unchecked.
int CNewWizDialog::PageIndex(CNewWizPage* page) const {
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i] == page) return static_cast<int>(i);
    }
    return -1;
}

// The state lives in the pages' own flags; ActivatePage keeps it to one page by clearing the old
// flag before it sets the new one.
CNewWizPage* CNewWizDialog::ActivePage() const {
    for (CNewWizPage* page : pages_) {
        if (page->active) return page;
    }
    return nullptr;
}

// With duplicate ids the page added first wins.
CNewWizPage* CNewWizDialog::PageById(int pageId) const {
    for (CNewWizPage* page : pages_) {
        if (page->pageId == pageId) return page;
    }
    return nullptr;
}

// Makes the new page's window before it asks the old page to leave, so a failed creation leaves
// the old page showing. False means that the page did not become active.
bool CNewWizDialog::ActivatePage(CNewWizPage* page) {
    if (page == nullptr) return false;
    if (!page->created) {
        if (!page->CreatePage(this)) return false;
        page->created = true;
        if (!page->OnPageCreated()) return false;
    }
    if (CNewWizPage* current = ActivePage()) {
        // Activating the page that is already active succeeds without running OnKillActive or
        // OnSetActive again.
        if (current == page) return true;
        // The old page's veto: it stays visible and active, and the new page stays hidden.
        if (!current->OnKillActive()) return false;
        current->hide();
        current->active = false;
    }
    const QvDesignRect placeholder = ControlRect(kIdPagePlaceholder);
    page->move(placeholder.left, placeholder.top);
    page->setEnabled(true);
    page->show();
    page->repaint();
    // Set before OnSetActive, so that code run from the hook already finds this page through
    // ActivePage.
    page->active = true;
    page->OnSetActive();
    return true;
}

// Asks the current page first, so its refusal comes before the target's window is made.
// ActivatePage asks once more, so OnKillActive has to bear two calls for one change.
bool CNewWizDialog::SetActivePageById(int pageId) {
    CNewWizPage* page = PageById(pageId);
    if (page == nullptr) return false;
    if (CNewWizPage* current = ActivePage(); current != nullptr && current != page && !current->OnKillActive()) {
        return false;
    }
    return ActivatePage(page);
}

// The page's OnWizardNext answer goes to WizardTarget together with the ids and the current
// position; no target means the wizard stays. The buttons change only after the activation
// succeeded, since either page can still stop it.
void CNewWizDialog::Next() {
    CNewWizPage* current = ActivePage();
    const int index = PageIndex(current);
    if (current == nullptr || index < 0) return;
    std::vector<int> ids;
    for (CNewWizPage* page : pages_) ids.push_back(page->pageId);
    const auto target = WizardTarget(ids, static_cast<size_t>(index), current->OnWizardNext(), true);
    if (!target || !ActivatePage(pages_[*target])) return;
    // The last page was reached: with four pages this is target 3, as 3 + 1 == 4.
    if (*target + 1 == pages_.size()) {
        EnableControl(kIdNext, false);
        EnableControl(kIdFinish, true);
    }
    EnableControl(kIdBack, true);
    OnAfterNext();
}

// The counterpart of Next, with OnWizardBack and the backward direction. It does not call
// OnAfterNext, so a pending bring-to-front waits for the next forward move.
void CNewWizDialog::Back() {
    CNewWizPage* current = ActivePage();
    const int index = PageIndex(current);
    if (current == nullptr || index < 0) return;
    std::vector<int> ids;
    for (CNewWizPage* page : pages_) ids.push_back(page->pageId);
    const auto target = WizardTarget(ids, static_cast<size_t>(index), current->OnWizardBack(), false);
    if (!target || !ActivatePage(pages_[*target])) return;
    if (*target == 0) {
        EnableControl(kIdBack, false);
        EnableControl(kIdFinish, false);
    }
    EnableControl(kIdNext, true);
}

// The active page must agree to leave, then every page whose window exists is asked in list order.
// The first refusal keeps the wizard open, though earlier pages have then already run their
// OnWizardFinish.
void CNewWizDialog::Finish() {
    CNewWizPage* current = ActivePage();
    if (current != nullptr && !current->OnKillActive()) return;
    for (CNewWizPage* page : pages_) {
        if (page->created && !page->OnWizardFinish()) return;
    }
    EndDialog(kIdFinish);
}

// Asks hidden pages as well as the active one; pages whose window was never made have no say.
void CNewWizDialog::Cancel() {
    for (CNewWizPage* page : pages_) {
        if (page->created && !page->OnQueryCancel()) return;
    }
    EndDialog(IDCANCEL);
}

void CNewWizDialog::DestroyPages() {
    for (CNewWizPage* page : pages_) {
        if (!page->created || !page->OnKillActive()) continue;
        page->OnPageDestroy();
        page->hide();
        // Takes the page out of the frame's children, which Qt deletes with the frame; the page
        // belongs to whoever created it.
        page->setParent(nullptr);
        // With the flag cleared, a later ActivatePage would make the window anew.
        page->created = false;
        page->active = false;
    }
}

void CNewWizDialog::OnCommand(int id, int code) {
    switch (id) {
        case kIdNext: Next(); return;
        case kIdBack: Back(); return;
        case kIdFinish: Finish(); return;
        case IDCANCEL: Cancel(); return;
        default: QvDialog::OnCommand(id, code);
    }
}

// ---------------------------------------------------------------- frame

CMasterDlg::CMasterDlg(bool lAbsent)
    : lAbsent_(lAbsent), probeMessage_(qvhost::RegisterWindowMessage(kInstanceProbeMessageName)) {
    CreateFromTemplate(FrameTemplate());
    for (const Place& place : kFramePlaces) {
        if (QWidget* control = Control(place.id)) control->setGeometry(place.rect);
    }
    // Set after the template has made the dialog, so that these limits are the ones that hold and
    // the user can resize the frame.
    setMinimumSize(kMinClientWidth, kMinClientHeight);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(kClientWidth, kClientHeight);
    setSizeGripEnabled(true);
    RegisterEventWindow(this);
}

// Unregisters the frame first, then detaches the pages while the frame is still whole; left as
// children, they would be deleted by the QWidget destructor.
CMasterDlg::~CMasterDlg() {
    identity_.Unregister();
    UnregisterEventWindow(this);
    DestroyPages();
}

// right and bottom of a design rectangle are exclusive edges: Next from 402 to 492 gives a width
// of 90.
QRect CMasterDlg::ControlQRect(int id) const {
    const QvDesignRect r = ControlRect(id);
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

bool CMasterDlg::OnInitDialog() {
    bringToFrontPending = false;
    // The first page: Back off, Finish only for a single page, Next with two or more.
    EnableControl(kIdBack, false);
    EnableControl(kIdFinish, pages_.size() < 2);
    EnableControl(kIdNext, pages_.size() >= 2);
    // The placeholder has not been stored yet, so GetPageRect reports a change and this page takes
    // its full rectangle.
    if (!pages_.empty()) ActivatePage(pages_.front());
    helpUrl_ = WizardHelpUrl(CurrentLanguageTag());
    // Centre Restore horizontally, keeping its top and size.
    if (QWidget* restore = Control(kIdRestore)) {
        restore->move(CentredLeft(width(), restore->width()), restore->y());
    }
    // The texts first: the help link is sized to its text before the
    // resizer takes the controls' rectangles, so every later layout (a size
    // change, Sign Out) puts it where this first one does.
    RefreshFrameTexts();
    // Layout: the page area stretches, help and its icon stay in the corner,
    // the button group stays centred at the bottom.
    resizer_.Hook({0, 0, width(), height()}, 17, 17);
    resizer_.Root()->SetMinSize(kMinClientWidth, kMinClientHeight);
    // QRect::right() is the last pixel inside, so 1 is added for the exclusive edge the resizer
    // uses: Back at 292 with width 90 has right() 381 and is passed on as 382.
    auto rectOf = [this](int id) {
        const QRect r = ControlQRect(id);
        return ResizerRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    };
    for (int id : {kIdHelpLink, kIdHelpIcon}) {
        const ResizerRect r = rectOf(id);
        resizer_.GetUIPanel(id, &r)->SetAnchor(kAnchorRight | kAnchorBottom);
    }
    const ResizerRect page = rectOf(kIdPagePlaceholder);
    resizer_.GetUIPanel(kIdPagePlaceholder, &page)->SetAnchor(kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom);
    // One common panel keeps the distances between the three buttons while the group moves as a
    // whole. It must exist before the next line looks it up by name and uses the result.
    resizer_.CreatePanel({{kIdBack, rectOf(kIdBack)}, {kIdNext, rectOf(kIdNext)}, {kIdRestore, rectOf(kIdRestore)}});
    ResizerLayout::FindPanel(resizer_.Root(), "Panel")->SetAnchor(kAnchorHorizontallyCentered | kAnchorBottom);
    // From here on Layout does its work; size events that came earlier found no panels and were
    // ignored.
    resizerHooked_ = true;
    Layout();
    pageRect_ = ControlQRect(kIdPagePlaceholder);
    pageRectKnown_ = true;
    OnThemeChanged();
    // Only without "-l" does the saved language count. The callback posts a message instead of
    // refreshing directly, so OnLanguageChanged runs from the event loop.
    if (lAbsent_) ReloadUiLanguage([this] { PostUser(kWmUserLanguageChanged, 0, 0); });
    SetWindowTitle();
    // Activating each in turn makes its window now. The sign-in page comes last because the last
    // one activated stays in front; an id that was not added is passed over.
    for (int id : {kPageProgress, kPageSelectFiles, kPageTwoFactor, kPageSignIn}) SetActivePageById(id);
    // Has to follow the activations, as the button row depends on the active page.
    UpdateButtons();
    identity_.Register(this, kWizardWindowClass, GetUiText("restoreAppWindowTitle"));
    return false;  // the sign-in page put the focus in its e-mail field
}

// Size events can arrive before OnInitDialog has built the panels; without this check there would
// be nothing to lay out.
void CMasterDlg::Layout() {
    if (!resizerHooked_) return;
    PlaceControlsByResizer(resizer_, width(), height(), [this](int id) { return Control(id); });
}

void CMasterDlg::resizeEvent(QResizeEvent* event) {
    QvDialog::resizeEvent(event);
    OnSize();
}

void CMasterDlg::OnSize() {
    Layout();
    const QRect page = ControlQRect(kIdPagePlaceholder);
    for (CNewWizPage* p : pages_) {
        // Hidden pages are fitted too, so they have the right size when they are next shown.
        if (p->created) p->setGeometry(page);
    }
    UpdateButtons();
}

void CMasterDlg::DrawItem(const QvDrawItem& item) {
    if (item.id != kIdHelpIcon || item.dc == nullptr) return;
    item.dc->FillRect(0, 0, item.rect.right, item.rect.bottom, CurrentColour(Background));
    QImage icon = RecoverIcon(GetDarkModeManager().IsActive() ? 133 : 132, 24, item.dc->Dpi() / 96.0).toImage();
    // The image already has device pixels; a ratio of 1 makes it draw pixel for pixel instead of
    // being scaled a second time.
    icon.setDevicePixelRatio(1.0);
    item.dc->DrawDeviceImage(0, 0, icon);
    if (item.focus) {
        // The keyboard's place: a dotted ring around the icon.
        QPainter& painter = item.dc->Painter();
        painter.save();
        painter.setPen(QPen(CurrentColour(Text), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        const double scale = item.dc->Dpi() / 96.0;
        // The half pixel puts the one-pixel pen on whole pixels. At 144 DPI the scale is 1.5, so a
        // 24-wide item gives a ring from 0.5 to 35.5 inside 36 pixels.
        painter.drawRect(QRectF(0.5, 0.5, item.rect.right * scale - 1, item.rect.bottom * scale - 1));
        painter.restore();
    }
}

// The same steps as a size change of the window, at its current size: the
// resizer's layout alone would put Back and Next back where the template
// had them, whatever the page made of them.
void CMasterDlg::ResizeToCurrent() { OnSize(); }

// Fills rect in either case, but returns true only on the first call or after a change. Asking
// uses the change up: a further caller would hide it from the page's OnSetActive.
bool CMasterDlg::GetPageRect(QRect* rect) {
    const QRect current = ControlQRect(kIdPagePlaceholder);
    if (rect != nullptr) *rect = current;
    if (!pageRectKnown_) {
        pageRect_ = current;
        pageRectKnown_ = true;
        return true;
    }
    if (current == pageRect_) return false;
    pageRect_ = current;
    return true;
}

// Works once per request: the flag is cleared after the first successful Next that finds it set.
void CMasterDlg::OnAfterNext() {
    if (!bringToFrontPending) return;
    raise();
    activateWindow();
    bringToFrontPending = false;
}

// Fits the button row to the active page, or to the first page while none is active. It may run
// any number of times, as it starts again from the remembered first rectangles.
void CMasterDlg::UpdateButtons() {
    CNewWizPage* page = ActivePage();
    if (page == nullptr && !pages_.empty()) page = pages_.front();
    if (page == nullptr) return;
    const WizardButtons b = DecideWizardButtons(page->pageId, page->ButtonId(), GetSignInState().step);
    ::ShowControl(this, kIdBack, b.backShown);
    ::ShowControl(this, kIdNext, b.nextShown);
    ::ShowControl(this, kIdRestore, b.restoreShown);
    QWidget* back = Control(kIdBack);
    QWidget* next = Control(kIdNext);
    if (back == nullptr || next == nullptr) return;
    // Must come before the resizing below, or a page's special width would be remembered as the
    // normal one.
    if (!g_firstRectsKnown) {
        g_firstBack = back->geometry();
        g_firstNext = next->geometry();
        g_firstRectsKnown = true;
    }
    // An empty key leaves the present label, and a width of 0 below means that the page asks for
    // no special size.
    if (!b.backKey.empty()) SetControlText(kIdBack, GetUiText(b.backKey.c_str()));
    if (!b.nextKey.empty()) SetControlText(kIdNext, GetUiText(b.nextKey.c_str()));
    if (b.backWidth != 0) {
        back->resize(b.backWidth, back->height());
        if (b.centreBack) back->move(CentredLeft(width(), b.backWidth), back->y());
    }
    if (b.nextWidth != 0) {
        next->resize(b.nextWidth, next->height());
        if (b.centreNext) next->move(CentredLeft(width(), b.nextWidth), next->y());
    }
    // Back to the normal pair. The vertical shift keeps the buttons at the bottom edge: if Back
    // was first at 606 and the layout now has it at 706, both move down by 100. Next takes Back's
    // first size, so the two are equal.
    if (b.backWidth == 0 && b.nextWidth == 0 && !b.restoreShown) {
        const int shift = back->y() - g_firstBack.y();
        back->setGeometry(g_firstBack.translated(0, shift));
        next->setGeometry(QRect(g_firstNext.topLeft(), g_firstBack.size()).translated(0, shift));
    }
}

// Writes the standard labels; where a page wants its own words on Back or Next, UpdateButtons puts
// them over these.
void CMasterDlg::RefreshFrameTexts() {
    SetControlText(kIdNext, GetUiText("nextButtonLabel"));
    SetControlText(kIdBack, GetUiText("backButtonLabel"));
    SetControlText(kIdRestore, GetUiText("restoreButtonLabel"));
    SetControlText(kIdHelpLink, GetUiText("getHelpButtonLabel"));
    if (QWidget* link = Control(kIdHelpLink)) {
        link->setToolTip(QString::fromStdString(GetUiText("lblVisitQuorvaneSite")));
        link->adjustSize();
    }
}

void CMasterDlg::SetWindowTitle() {
    const std::string title = GetUiText("restoreAppWindowTitle");
    // Qt may append the display name to a window title that does not end with it, so both get the
    // same text, the name first.
    QApplication::setApplicationDisplayName(QString::fromStdString(title));
    setWindowTitle(QString::fromStdString(title));
    identity_.SetTitle(title);
}

// Pages without a window are left out, as they have no controls to write to. The help address is
// worked out again because it depends on the language tag.
void CMasterDlg::OnLanguageChanged() {
    for (CNewWizPage* page : pages_) {
        if (page->created) page->RefreshTexts();
    }
    SetWindowTitle();
    RefreshFrameTexts();
    helpUrl_ = WizardHelpUrl(CurrentLanguageTag());
    PostLanguageNotices();
    update();
}

void CMasterDlg::SignOut() {
    // If the current page refuses to leave, the whole sign-out stops here, with session and caches
    // untouched.
    if (pages_.empty() || !ActivatePage(pages_.front())) return;
    if (auto* signIn = dynamic_cast<SignInMainDlg*>(pages_.front())) signIn->ForgetPassword();
    EnableControl(kIdBack, false);
    EnableControl(kIdFinish, false);
    EnableControl(kIdNext, true);
    // Every road to a sign-out (the file page's button, the sign-in page's
    // forgotten-password link, the two-factor page's other-user link):
    // the pages drop what points into the caches before the caches go.
    for (CNewWizPage* page : pages_) {
        if (page->created) page->OnSignedOut();
    }
    if (restapipp::ApiContext* context = restapipp::ApiContext::FindInstance()) {
        context->session.CloseSession();
        context->folderContainers.Clear();
        context->fileTableContainers.Clear();
        context->fileContainers.Clear();
    }
    // The state must be reset before UpdateButtons, which reads the sign-in step from it.
    ResetSignInState();
    UpdateButtons();
}

// Either shows this window in the language asked for or, for a quit, ends it. Both ways answer 1,
// which tells a handled command line from the 0 of a rejected one.
int64_t CMasterDlg::OnForwardedCommandLine(const std::string& commandLine) {
    const ForwardedAction action = DecideForwardedAction(CommandLineArgs::FromCommandLine(commandLine));
    if (!action.quit) {
        // A second start names its language ("-l ja_JP"): the running
        // client switches to it and writes its windows' texts again.
        if (SetUiLanguage(action.language)) OnLanguageChanged();
        showNormal();
        raise();
        activateWindow();
        return 1;
    }
    CNewWizPage* page = ActivePage();
    if (page == nullptr && !pages_.empty()) page = pages_.front();
    if (page != nullptr && page->pageId == kPageSelectFiles) {
        if (!openAboutBox.isNull()) openAboutBox->close();
        if (!openSettingsDialog.isNull()) openSettingsDialog->close();
    }
    // Ends the dialog directly, so neither QuitPromptAllowsClose nor the pages' OnQueryCancel is
    // asked.
    EndDialog(IDOK);
    return 1;
}

int64_t CMasterDlg::OnWindowMessage(const qvhost::QvWindowMessage& message) {
    // The number is given out at run time, so it cannot be a case label. Returning the number
    // itself tells the sender that this window knows the message.
    if (message.message == probeMessage_) return probeMessage_;
    if (message.message == qvhost::kWmCopyData) {
        // Only the bounded text a second start sends (the registry already
        // took it from this user only).
        if (message.wparam != 0 || !AcceptForwardedCommandLine(message.data, message.isText)) return 0;
        return OnForwardedCommandLine(message.data);
    }
    return QvDialog::OnWindowMessage(message);
}

void CMasterDlg::OnUser(int n, int64_t w, int64_t /*l*/) {
    if (n == -1) {  // a posted WM_COMMAND from a page
        // Goes through the frame's own OnCommand, so a posted Next meets the same check of the
        // button as a click.
        OnCommand(static_cast<int>(w), kBnClicked);
        return;
    }
    if (n == kWmUserLanguageChanged) OnLanguageChanged();
}

void CMasterDlg::OnSettingChange(const char* setting) {
    if (!DarkModeManager::IsColorSetChange(setting)) return;
    // The dark mode state is refreshed first, since the title bar and the colours are then taken
    // from it.
    GetDarkModeManager().UpdateEnabled();
    ApplyTitleBar(this);
    OnThemeChanged();
}

void CMasterDlg::OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers /*modifiers*/) {
    if (CNewWizPage* page = ActivePage()) {
        // Queued, so the page acts after this event is done; with the page as context, Qt drops
        // the call if the page is deleted before then.
        QMetaObject::invokeMethod(page, [page, design] { page->OnFrameDoubleClick(design); }, Qt::QueuedConnection);
    }
}

void CMasterDlg::contextMenuEvent(QContextMenuEvent* event) {
    CNewWizPage* page = ActivePage();
    if (page == nullptr || !page->wantsContextMenu) return;
    // Copied now, because the event no longer exists when the queued call runs.
    const QPoint at = event->pos();
    QMetaObject::invokeMethod(page, [page, at] { page->OnFrameContextMenu(at); }, Qt::QueuedConnection);
}

void CMasterDlg::changeEvent(QEvent* event) {
    CNewWizDialog::changeEvent(event);
    // Sends Qt's theme event down the same path as the Windows setting change, under the name that
    // path checks for.
    if (event->type() == QEvent::ThemeChange) OnSettingChange("ImmersiveColorSet");
}

void CMasterDlg::OnThemeChanged() {
    if (GetDarkModeManager().IsSupported()) {
        AllowDarkModeForWindow(this, GetDarkModeManager().IsEnabled());
        ApplyTitleBar(this);
    }
    ApplyDialogColours(this);
    if (auto* link = dynamic_cast<QvLinkLabel*>(Control(kIdHelpLink))) link->SetLinkColour(CurrentColour(Link));
    if (QWidget* icon = Control(kIdHelpIcon)) icon->update();
    // Only pages with a window are recoloured; the others get their colours in CreatePage.
    for (CNewWizPage* page : pages_) {
        if (page->created) ApplyDialogColours(page);
    }
    update();
}

bool CMasterDlg::QuitPromptAllowsClose() {
    const SignInState& state = GetSignInState();
    if (state.sessionMarker == 0) return true;
    restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance();
    if (maps == nullptr) return true;
    const char* account = state.accountId.c_str();
    const size_t active = maps->active.CountInState(restapipp::kRestoreStateActive, account);
    const size_t paused = maps->active.CountPaused(account);
    // Paused restores count as active too, so equal numbers mean that nothing is running: 3 active
    // and 3 paused close without a question, 3 and 1 ask.
    if (active == 0 || active == paused) return true;
    const int answer = activeRestoresPrompt ? activeRestoresPrompt() : PromptAboutActiveRestoresDlg(this).DoModal();
    return answer == IDOK;
}

void CMasterDlg::OnCommand(int id, int code) {
    if (id == kIdRestore) {
        // Calls Next directly, since the check for kIdNext below would refuse it while the Next
        // button is hidden.
        Next();
        UpdateButtons();
        return;
    }
    if (id == kIdHelpLink) {
        OpenUrl(helpUrl_);
        return;
    }
    if (id == kIdNext) {
        // Enter means Next only where Next stands: on the file page the
        // frame shows Restore instead, and a restore starts from it alone.
        QWidget* next = Control(kIdNext);
        // isHidden looks at the button's own state, so the test does not depend on whether the
        // whole window is on screen.
        if (next == nullptr || next->isHidden() || !next->isEnabled()) return;
    }
    // The question about running restores comes before the pages are asked in Cancel; any answer
    // but IDOK leaves the wizard as it is.
    if (id == IDCANCEL && !QuitPromptAllowsClose()) return;
    CNewWizDialog::OnCommand(id, code);
}
