// What the page's Worker gives the WebAssembly core: the files the user picked, the result being
// written, the lines to show, and the answers to what the page asks. Each is a JavaScript function of web/worker/core.js under the
// same name. A failure comes back as a negative number whose reason ErrorText gives; sizes and
// offsets travel as doubles, exact up to 2^53 bytes.
#pragma once

#include <cstdint>

#define VORNBEK_IMPORT(name) __attribute__((import_module("vornbek"), import_name(#name)))

extern "C" {

// The next file the user picked, as a source: a handle of zero or more, or a failure. path is the
// name the line gives it, UTF-8; the page decides which picked file it stands for.
VORNBEK_IMPORT(source_open) std::int32_t vornbek_source_open(const char* path, std::uint32_t length);
VORNBEK_IMPORT(source_size) double vornbek_source_size(std::int32_t handle);
// Reads up to count bytes at offset into buffer: the bytes read, or a failure.
VORNBEK_IMPORT(source_read)
std::int32_t vornbek_source_read(std::int32_t handle, double offset, void* buffer, std::uint32_t count);
VORNBEK_IMPORT(source_close) void vornbek_source_close(std::int32_t handle);

// The result: one file, offered to the user only once it is committed. Each returns zero or a
// failure. A write may wait (the page streams into a file the user chose).
VORNBEK_IMPORT(result_create) std::int32_t vornbek_result_create(const char* name, std::uint32_t length);
// Makes the result a clone of source, read back by the core in order: a reference to the picked
// file (nothing copied, the browser refusing to read it once it changed) or a copy the page writes as
// the core reads it. 1, or 0 where the page cannot (the result is then still empty).
VORNBEK_IMPORT(result_clone) std::int32_t vornbek_result_clone(std::int32_t source);
VORNBEK_IMPORT(result_write) std::int32_t vornbek_result_write(double offset, const void* data, std::uint32_t count);
VORNBEK_IMPORT(result_read) std::int32_t vornbek_result_read(double offset, void* buffer, std::uint32_t count);
VORNBEK_IMPORT(result_set_length) std::int32_t vornbek_result_set_length(double length);
VORNBEK_IMPORT(result_length) double vornbek_result_length();
VORNBEK_IMPORT(result_flush) std::int32_t vornbek_result_flush();
VORNBEK_IMPORT(result_commit) std::int32_t vornbek_result_commit();
// Throws away a result that was not committed.
VORNBEK_IMPORT(result_discard) void vornbek_result_discard();

// One line to show: stream 1 is standard output, 2 standard error. text is UTF-8, with no newline.
// Before a reason's line on standard error, where the reason has a code (see Reason in
// run/Messages.h), reason gives the code and its fields, UTF-8, each after a NUL but the code: the page
// says such a reason in words of its own.
VORNBEK_IMPORT(reason) void vornbek_reason(const char* told, std::uint32_t length);
VORNBEK_IMPORT(console_line) void vornbek_console_line(std::int32_t stream, const char* text, std::uint32_t length);
// vornbek-make: what it said of one form of the line (the line, or why there is none) is all shown.
VORNBEK_IMPORT(form_end) void vornbek_form_end();
// Bytes written to standard output, as they are: zero or a failure.
VORNBEK_IMPORT(output_write) std::int32_t vornbek_output_write(const void* bytes, std::uint32_t count);
// The answer to what the page asked (how a line or a set reads), JSON in UTF-8.
VORNBEK_IMPORT(answer) void vornbek_answer(const char* text, std::uint32_t length);
// Copies the reason for failure code (a negative number returned above) into text, UTF-8, and
// returns its full length.
VORNBEK_IMPORT(error_text) std::uint32_t vornbek_error_text(std::int32_t code, char* text, std::uint32_t capacity);
}
