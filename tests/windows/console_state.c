/* SPDX-License-Identifier: Zlib */
/* Appends the console's state as the next program finds it to the file
 * named by its argument: the output code page and standard error's console
 * mode. Run before and after zavenc.exe in one console, it shows what
 * zavenc.exe leaves behind. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    DWORD mode = 0;
    const BOOL console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
    FILE* log;
    if (argc != 2 || (log = fopen(argv[1], "a")) == NULL)
        return 2;
    fprintf(log, "code page %u, standard error's mode %s%lu\n", GetConsoleOutputCP(),
            console ? "" : "none ", (unsigned long)mode);
    return fclose(log) == 0 ? 0 : 2;
}
