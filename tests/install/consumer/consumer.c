/* SPDX-License-Identifier: MIT */
/* A host program built against the installed library: feeds a stream to the
 * parser one access unit per packet, as its record (NAME.expect.tsv: au, pos,
 * size, ...) splits it, and fails unless every packet returns 0. */
#include <stdio.h>
#include <stdlib.h>

#include <ZqHevcParser.h>

/* Loads the whole stream into memory, then walks the record row by row, pointing a packet at each
   row's byte range and handing it to one parser context that lives across all rows. Exit code 2
   means bad usage or input, 1 a parser call that failed, and the first failure ends the run. */
int main(int argc, char **argv) {
    FILE *stream;
    FILE *record;
    unsigned char *bytes;
    long size;
    char line[4096];
    int units = 0;
    HevcParserContext *parser;
    HevcParserFrameInfo info = {0, 0, 0, 0, 0, 0};

    if (argc != 3) {
        fprintf(stderr, "usage: consumer STREAM.hevc STREAM.expect.tsv\n");
        return 2;
    }
    stream = fopen(argv[1], "rb");
    record = fopen(argv[2], "r");
    if (stream == NULL || record == NULL) {
        fprintf(stderr, "cannot open input\n");
        return 2;
    }
    fseek(stream, 0, SEEK_END);
    size = ftell(stream);
    fseek(stream, 0, SEEK_SET);
    bytes = (unsigned char *)malloc((size_t)size);
    if (bytes == NULL || fread(bytes, 1, (size_t)size, stream) != (size_t)size) {
        fprintf(stderr, "cannot read stream\n");
        return 2;
    }
    parser = HevcParserOpen();
    if (parser == NULL) {
        return 1;
    }
    if (fgets(line, sizeof line, record) == NULL) { /* header row */
        return 2;
    }
    while (fgets(line, sizeof line, record) != NULL) {
        long au, pos, len;
        HevcParserPacket packet;
        int32_t rc;
        /* Spaces in the format also match tabs, and columns after the third are ignored. A range
           may end exactly at the stream's end: with size 150, pos 100 and len 50 pass, len 51 does
           not. */
        if (sscanf(line, "%ld %ld %ld", &au, &pos, &len) != 3 || pos < 0 || len < 0 ||
            pos + len > size) {
            fprintf(stderr, "bad record line: %s", line);
            return 2;
        }
        /* Set afresh for each row, since the parser can advance packet.data past what it consumed. */
        packet.length = (uint32_t)len;
        packet.data = bytes + pos;
        rc = HevcParserOneFrame(parser, &packet, &info);
        if (rc != HEVCPARSER_OK) {
            fprintf(stderr, "access unit %ld: result %d\n", au, (int)rc);
            return 1;
        }
        ++units;
    }
    if (HevcParserClose(parser) != HEVCPARSER_OK) {
        return 1;
    }
    free(bytes);
    fclose(stream);
    fclose(record);
    /* info is shared by all calls, so the dimensions are those it holds after the last one; a
       record with only its header row prints 0 units and 0x0. */
    fprintf(stderr, "consumer: %d access units, %dx%d\n", units, (int)info.width, (int)info.height);
    return 0;
}
