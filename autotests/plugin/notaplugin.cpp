// A plain shared library with no plug-in metadata.
extern "C" int zelvo_not_a_plugin()
{
    return 42;
}
