// console_probe.exe: the Windows tests' helper, run under Wine by wine_test.
// It does what only a program inside the console can: it prepares the
// console, runs vormast.exe in it and reads back what the run left there
// (the attribute of every cell, the console's attribute, the keys still
// waiting), or it hands the program's console control handler an event that
// no program can send another.
//
//   console_probe run TEXT CELL KEYS PROGRAM [ARGUMENT...]
//       TEXT: the console's attribute for the run (two hex digits, or "-")
//       CELL: the attribute of the cell under the cursor ("-" leaves it)
//       KEYS: characters put in the console's input buffer ("-" for none)
//     runs PROGRAM with the arguments in this console, then prints
//       probe exit N, probe attribute XX, probe cursor ROW COLUMN,
//       probe input EVENTS, probe row R XX XX ... for every row, and
//       probe text R CHARACTERS for every row (UTF-8, blanks at the end cut),
//     and writes "after" at the cursor in the console's attribute then, as
//     text typed after the run would show.
//
//   console_probe close DATAPATH
//     the program's run on DATAPATH, in this process, while its handler holds
//     the console's close event; were the handler to return, the process
//     would end as the system ends it then ("probe close returned").
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "run/run.h"
#include "run/startup-win32.h"

namespace {

void Print(const std::string& text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
  return text;
}

std::string Utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  return utf8;
}

HANDLE Open(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// The probe outlives a break of the run it watches: the run gets the event too.
BOOL WINAPI OutliveBreaks(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

void PutKeys(HANDLE input, const wchar_t* keys) {
  for (const wchar_t* key = keys; *key; ++key) {
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
      records[i].EventType = KEY_EVENT;
      records[i].Event.KeyEvent.bKeyDown = i == 0;
      records[i].Event.KeyEvent.wRepeatCount = 1;
      records[i].Event.KeyEvent.uChar.UnicodeChar = *key;
    }
    DWORD written;
    WriteConsoleInputW(input, records, 2, &written);
  }
}

// The command line of the run: every argument quoted, as the program's own
// splitting takes it (no file name holds a double quote).
std::wstring CommandLine(int count, wchar_t** arguments) {
  std::wstring line;
  for (int i = 0; i < count; ++i) {
    if (i > 0) line += L' ';
    line += L'"';
    line += arguments[i];
    line += L'"';
  }
  return line;
}

int Run(int count, wchar_t** arguments) {
  if (count < 4) return 2;
  HANDLE screen = Open(L"CONOUT$");
  HANDLE input = Open(L"CONIN$");
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) {
    Print("probe: no console\n");
    return 3;
  }
  if (std::wcscmp(arguments[0], L"-") != 0)
    SetConsoleTextAttribute(screen, static_cast<WORD>(std::wcstoul(arguments[0], nullptr, 16)));
  if (std::wcscmp(arguments[1], L"-") != 0) {
    DWORD done;
    FillConsoleOutputAttribute(screen, static_cast<WORD>(std::wcstoul(arguments[1], nullptr, 16)), 1,
                               info.dwCursorPosition, &done);
  }
  if (std::wcscmp(arguments[2], L"-") != 0) PutKeys(input, arguments[2]);
  SetConsoleCtrlHandler(OutliveBreaks, TRUE);

  std::wstring line = CommandLine(count - 3, arguments + 3);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(arguments[3], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) {
    Print("probe: cannot start the run: error " + std::to_string(GetLastError()) + "\n");
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  std::string report = "probe exit " + std::to_string(code) + "\n";
  GetConsoleScreenBufferInfo(screen, &info);
  report += "probe attribute " + Hex(info.wAttributes) + "\n";
  report += "probe cursor " + std::to_string(info.dwCursorPosition.Y) + " " +
            std::to_string(info.dwCursorPosition.X) + "\n";
  DWORD events = 0;
  GetNumberOfConsoleInputEvents(input, &events);
  report += "probe input " + std::to_string(events) + "\n";
  for (SHORT row = 0; row < info.dwSize.Y; ++row) {
    WORD cells[512];
    DWORD width = static_cast<DWORD>(info.dwSize.X) < 512 ? static_cast<DWORD>(info.dwSize.X) : 512;
    DWORD read = 0;
    ReadConsoleOutputAttribute(screen, cells, width, COORD{0, row}, &read);
    report += "probe row " + std::to_string(row);
    for (DWORD col = 0; col < read; ++col) {
      report += ' ';
      report += Hex(cells[col]);
    }
    report += "\n";
  }
  for (SHORT row = 0; row < info.dwSize.Y; ++row) {
    std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()), COORD{0, row}, &read);
    text.resize(read);
    text.erase(text.find_last_not_of(L' ') + 1);
    report += "probe text " + std::to_string(row) + " " + Utf8(text.c_str()) + "\n";
  }
  Print(report);
  DWORD written;
  WriteConsoleW(screen, L"after", 5, &written, nullptr);
  return 0;
}

HANDLE closeDelivered = nullptr;

DWORD WINAPI DeliverClose(void*) {
  SetEvent(closeDelivered);
  OsConsoleControl(CTRL_CLOSE_EVENT);
  // Once a handler returns from the close event, the system ends the process.
  Print("probe close returned\n");
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

int Close(const wchar_t* dataPath) {
  closeDelivered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, DeliverClose, nullptr, 0, nullptr);
  if (!thread) return 3;
  // The handler has the event before the run starts, and a handler that
  // returns at once has ended the process by the end of this wait.
  WaitForSingleObject(closeDelivered, INFINITE);
  WaitForSingleObject(thread, 500);
  RunSequence(Utf8(dataPath));
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  if (count >= 2 && std::wcscmp(arguments[1], L"run") == 0) return Run(count - 2, arguments + 2);
  if (count == 3 && std::wcscmp(arguments[1], L"close") == 0) return Close(arguments[2]);
  Print("usage: console_probe run TEXT CELL KEYS PROGRAM [ARGUMENT...] | close DATAPATH\n");
  return 2;
}
