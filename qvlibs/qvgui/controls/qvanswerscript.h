// The seam between window code and the dialogs the system shows for it: the
// pop-up menu, the message box and the file and folder pickers ask the
// installed answer script first. Tests install one, queue the answers a
// run needs, and read back every question that was asked; without a script
// the real dialog opens.
//
// Kinds of question and the form of their answers:
//   "menu"        the chosen item's id as decimal text ("0": dismissed)
//   "messagebox"  the button's id as decimal text (IDOK, IDYES, ...)
//   "folder", "openfile", "savefile"   the chosen path ("": cancelled)
// A question for which no answer of its kind is queued gets the cancel
// answer ("0" or "") and is recorded with unanswered = true.
//
// Used on the interface thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class QvAnswerScript {
public:
    struct Question {
        std::string kind;
        std::string caption;  // the box's caption, the picker's title
        std::string text;     // the box's text; a menu's items as "id:text" lines
        bool unanswered = false;
        uint32_t type = 0;  // a message box's type flags (buttons, icon)
    };

    // Queues an answer for the next question of its kind.
    void Answer(const std::string& kind, const std::string& answer);
    // Every question asked so far, in order.
    const std::vector<Question>& Asked() const { return asked_; }
    // Answers that were queued but not asked for.
    size_t Unused() const;

    // For the seams: records the question and gives its answer.
    std::string Ask(const Question& question);

private:
    std::vector<std::pair<std::string, std::string>> answers_;
    std::vector<Question> asked_;
};

// The installed script (null: real dialogs). The caller keeps ownership.
QvAnswerScript* QvCurrentAnswerScript();
QvAnswerScript* QvInstallAnswerScript(QvAnswerScript* script);
