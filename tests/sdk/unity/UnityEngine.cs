// A stand-in for the few UnityEngine types the KestrabarVR sample uses, so
// Mono's compiler can build the package's C# as Unity would and a test can
// drive the sample: MonoBehaviour, Debug (records what it is given), Input
// (buttons the test presses). Event and EventType are here because Unity has
// them too: a sample that used the binding's types by those short names
// would not compile in Unity.
using System;
using System.Collections.Generic;

namespace UnityEngine
{
    public class Object
    {
    }

    public class Component : Object
    {
    }

    public class Behaviour : Component
    {
    }

    public class MonoBehaviour : Behaviour
    {
    }

    public static class Debug
    {
        public static readonly List<string> Lines = new List<string>();

        public static void Log(object message)
        {
            lock (Lines) Lines.Add(message.ToString());
        }

        public static void LogWarning(object message)
        {
            Log(message);
        }

        public static void LogError(object message)
        {
            Log(message);
        }
    }

    public static class Input
    {
        public static readonly HashSet<string> Pressed = new HashSet<string>();

        public static bool GetButtonDown(string buttonName)
        {
            return Pressed.Contains(buttonName);
        }
    }

    // IMGUI's event and its kinds, as UnityEngine declares them.
    public class Event
    {
    }

    public enum EventType
    {
        MouseDown = 0,
        Layout = 8
    }
}
