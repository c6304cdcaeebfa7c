/*
 * Sums the squares of 0, 1 and 2, prints "fixture 5" and exits with 7.
 */
#include <stdio.h>

static int square(int x) {
    int result = x * x;
    return result;
}

int main(void) {
    int count = 3;
    const char *name = "fixture";
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += square(i);
    printf("%s %d\n", name, total);
    return 7;
}
