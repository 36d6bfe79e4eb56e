// Placeholder entry point until the option parser lands.
int main() { return 0; }
