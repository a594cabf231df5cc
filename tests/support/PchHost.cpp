// An empty program: its build precompiles the headers that a family of test executables shares.
int main() {
    return 0;
}
