// The kalderix executable: wires the real terminal and host files to the run.
int main() { return 0; }
