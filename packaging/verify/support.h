// What brevio-verify's parts share: growing byte buffers, bounded reads,
// programs run by argument vector (never through a shell), and names
// quoted for a terminal.
#ifndef BREVIO_VERIFY_SUPPORT_H
#define BREVIO_VERIFY_SUPPORT_H

#include <stddef.h>
#include <stdio.h>
#include <time.h>

struct buffer {
  char *data; // NUL-terminated; null until something is added
  size_t size;
  size_t room;
};

bool buffer_add(buffer *b, const void *bytes, size_t size);
bool buffer_add_text(buffer *b, const char *text);
bool buffer_printf(buffer *b, const char *format, ...) __attribute__((format(printf, 2, 3)));
void buffer_free(buffer *b);
// Empties B, its text "" (where it has room at all).
void buffer_clear(buffer *b);

// A list of NUL-terminated words, as /proc gives a command line.
struct words {
  buffer bytes;
  size_t count;
};
const char *first_word(const words &w);
const char *word_after(const words &w, const char *word); // null after the last
bool add_word(words *w, const char *word);

// The whole of PATH into OUT, at most MAX bytes: false where it cannot be
// read or is larger (errno ENOENT where it is not there, EFBIG where too large).
bool read_file(const char *path, size_t max, buffer *out);

// Runs ARGV[0] (a path) with ARGV and ENV (the caller's environment where
// null), its standard input /dev/null and its standard error the
// caller's or /dev/null; its standard output into OUT, at most MAX bytes
// (the program is killed past them, and the run fails). The exit status
// into *STATUS (-1 where the program did not exit by itself); false
// where it could not run or said too much.
bool run(char *const argv[], char *const env[], bool quiet, size_t max, buffer *out, int *status);
// The same, its standard error into the file ERRORS (the caller's where null).
bool run_logged(char *const argv[], char *const env[], const char *errors, size_t max, buffer *out, int *status);
// The same, the program killed at DEADLINE (a time(), where not 0), and
// each file it writes held to FILE_LIMIT bytes as it is written (where
// not 0: a write past it fails, and the program says so in its status):
// false where it was killed, or the limit could not be set.
bool run_bounded(char *const argv[], char *const env[], const char *errors, size_t max, buffer *out, int *status,
                 time_t deadline, size_t file_limit);

// Runs ARGV[0] with ARGV, its standard input the file INPUT and its
// standard output the file OUTPUT (each /dev/null where null), its
// standard error /dev/null: its exit status, or -1.
int run_files(char *const argv[], const char *input, const char *output);

// Runs ARGV[0] with ARGV, its standard input /dev/null and its standard
// output the caller's standard error: its exit status, or -1 where it
// could not run or did not exit by itself (said on standard error).
int run_to_stderr(char *const argv[]);

// Removes the folder PATH and all it holds (links as links).
void remove_tree(const char *path);

// TEXT as a terminal may show it: in single quotes, as $'...' with
// escapes (bash's printf %q) where it holds anything but printable
// ASCII. Into OUT.
void quote(buffer *out, const char *text);
// TEXT as it is where it is printable ASCII alone, else as $'...'.
void plain_or_escaped(buffer *out, const char *text);
// TEXT quoted into B, emptied first: B's text, until B is used again.
const char *shown(buffer *b, const char *text);

#endif
