// Starts the installed edition of the simulator; filled by its own change.
int main() { return 0; }
