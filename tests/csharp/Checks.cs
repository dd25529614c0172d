// The check counter of the C# test programs: a failed check prints what it
// checked; Finish prints the summary line and gives the exit status.
using System;
using System.IO;

static class Checks
{
    static int checks;
    static int failures;

    // Where failures and the summary go (standard output unless a program
    // keeps that for something else).
    public static TextWriter Output = Console.Out;

    public static bool Failed { get { return failures > 0; } }

    public static void Check(bool condition, string what)
    {
        ++checks;
        if (!condition)
        {
            ++failures;
            Output.WriteLine("FAILED: " + what);
        }
    }

    // "<program>: N of M checks passed"; 0 when every check passed, else 1.
    public static int Finish(string program)
    {
        Output.WriteLine(program + ": " + (checks - failures) + " of " + checks + " checks passed");
        return failures == 0 ? 0 : 1;
    }
}
