/* Assembles the host's bytes into lines and recognises the commands.
 * Plain C without hardware access, so the host compiles it for tests. */
#ifndef VOKAR_BOARD_LINEPARSER_H
#define VOKAR_BOARD_LINEPARSER_H

#include <stdint.h>

/* Long enough for the longest command and its CR. */
#define LINE_MAX 24

typedef enum {
    CMD_NONE = 0, /* no complete line yet, or a line that is not a command */
    CMD_PING,
    CMD_PTT_ON,
    CMD_PTT_OFF,
    CMD_COS_HIGH_0,
    CMD_COS_HIGH_1,
    CMD_PTT_INVERT_0,
    CMD_PTT_INVERT_1
} command_t;

typedef struct
{
    char buf[LINE_MAX];
    uint8_t len;
    uint8_t overflow; /* the current line outgrew buf: it is dropped at its line feed */
} line_parser_t;

void line_parser_init(line_parser_t *p);

/* Feeds one byte; at a line feed returns the command of the line ended by it. */
command_t line_parser_feed(line_parser_t *p, uint8_t byte);

/* The command a whole line (without its line feed) stands for. */
command_t line_command(const char *line, uint8_t len);

#endif
