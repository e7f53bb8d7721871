/* The floor of every static program on the board: the C library's start-up
 * and exit, nothing else. */
int main(void)
{
    return 0;
}
