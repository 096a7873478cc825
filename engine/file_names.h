#pragma once

#include <cstddef>

// The naming decisions every part of the program shares: which names are
// the folder itself, which bytes no file name may hold, what valid UTF-8 is,
// and where a path's folder and a name's extension begin. The classic rules
// keep their own 8.3 cut (header_name.cpp), the modern rules their own
// shortening (safe_name.cpp); both ask here for what a byte or a name is.

// "." or "..": the folder itself or its parent, never a file's name.
bool IsFolderName(const char* name, std::size_t length);
bool IsFolderName(const char* name);

// A name a file can have: not empty, not "." or "..".
bool IsUsableFileName(const char* name);

// What an unsafe byte of a name becomes.
constexpr char kSafeNameByte = '_';

// A C0 control byte or DEL.
bool IsControlByte(unsigned char c);

// A byte that could lead a name out of its folder ('/', '\') or that no file
// name should hold (a control byte).
bool IsUnsafeNameByte(unsigned char c);

// `c`, or kSafeNameByte when it is unsafe.
char SafeNameByte(char c);

// A byte that continues a UTF-8 sequence (10xxxxxx): a name is never cut
// before one.
bool IsUtf8Continuation(unsigned char c);

// The character at `p`, `length` bytes long, is a C1 control (U+0080 to
// U+009F, encoded as C2 80 to C2 9F).
bool IsC1Control(const unsigned char* p, std::size_t length);

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), or
// 0 when the byte there does not begin one. Overlong forms, surrogates and
// code points past U+10FFFF are not valid.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left);

// How many of the `length` bytes at `bytes` are valid UTF-8 before the
// first byte that is not.
std::size_t ValidUtf8Prefix(const char* bytes, std::size_t length);

// The length of the folder part of `path` (`length` bytes): up to and
// including its last '/', 0 when it has none.
std::size_t FolderLength(const char* path, std::size_t length);

// The last component of the terminated `path` (after its last '/').
const char* LastComponent(const char* path);

// Where the extension of `name` (`length` bytes) begins: at its last '.',
// or `length` when it has none.
std::size_t ExtensionStart(const char* name, std::size_t length);
