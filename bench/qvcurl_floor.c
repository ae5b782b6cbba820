// An empty program that loads libcurl and every library it needs: the
// dynamic loader's share of an upload worker's start.
int main(void) {
    return 0;
}
