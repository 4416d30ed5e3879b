// The host's own code, whatever its targets are called.
int hostPlatformAnswer()
{
    return 42;
}
