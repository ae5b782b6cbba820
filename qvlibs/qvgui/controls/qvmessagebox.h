// The message box (MessageBox): a caption, a text and Windows' type flags;
// returns the id of the button chosen. Answered by the answer script when
// one is installed ("messagebox").
#pragma once

#include <cstdint>
#include <string>

class QWidget;

inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;

class QvMessageBox {
public:
    // Texts are UTF-8. Closing the box without a button gives IDCANCEL
    // (IDOK for MB_OK, IDNO for MB_YESNO), as Windows does.
    static int Show(QWidget* parent, const std::string& caption, const std::string& text, uint32_t type);
};
