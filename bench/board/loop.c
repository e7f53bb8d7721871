/*
 * The instruction counter's check: a loop of exactly two instructions per
 * round (subs, bne), run 1000000 * D + 1 times for the digit D given as the
 * only argument.  Two runs that differ by one in D differ by exactly
 * 2000000 counted instructions, whatever the start-up costs.
 */
int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] < '0' || argv[1][0] > '9' || argv[1][1] != '\0')
        return 2;
    unsigned rounds = (unsigned)(argv[1][0] - '0') * 1000000u + 1u;
    __asm__ volatile("1:\n\t"
                     "subs %0, %0, #1\n\t"
                     "bne 1b"
                     : "+r"(rounds)
                     :
                     : "cc");
    return 0;
}
