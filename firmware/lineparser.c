/*
 * Collects bytes up to a line feed and looks the finished line up in a table by exact match; the
 * line feed also resets the parser, even after an overflow.
 */
#include "lineparser.h"

#include <string.h>

static const struct
{
    const char *text;
    command_t command;
} commands[] = {
    {"PING", CMD_PING},
    {"PTT:1", CMD_PTT_ON},
    {"PTT:0", CMD_PTT_OFF},
    {"CONFIG:COS_HIGH:0", CMD_COS_HIGH_0},
    {"CONFIG:COS_HIGH:1", CMD_COS_HIGH_1},
    {"CONFIG:PTT_INVERT:0", CMD_PTT_INVERT_0},
    {"CONFIG:PTT_INVERT:1", CMD_PTT_INVERT_1},
};

void line_parser_init(line_parser_t *p)
{
    p->len = 0;
    p->overflow = 0;
}

command_t line_command(const char *line, uint8_t len)
{
    /* One CR before the line feed belongs to the line ending. */
    if (len > 0 && line[len - 1] == '\r')
        --len;
    /* Lengths are compared first, so memcmp stays within both texts and a longer line such as
       PTT:10 does not match PTT:1. */
    for (uint8_t i = 0; i < sizeof commands / sizeof commands[0]; ++i)
        if (strlen(commands[i].text) == len && memcmp(commands[i].text, line, len) == 0)
            return commands[i].command;
    return CMD_NONE;
}

command_t line_parser_feed(line_parser_t *p, uint8_t byte)
{
    if (byte == '\n') {
        const command_t c = p->overflow ? CMD_NONE : line_command(p->buf, p->len);
        line_parser_init(p);
        return c;
    }
    if (p->len < LINE_MAX)
        p->buf[p->len++] = (char)byte;
    else
        p->overflow = 1;
    return CMD_NONE;
}
