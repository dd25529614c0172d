// A stand-in for the few UnityEngine types the KestrabarVR sample uses, so
// Mono's compiler can build the package's C# as Unity would and a test can
// drive the sample: MonoBehaviour, Debug (records what it is given), Input
// (buttons the test presses), the Input System package's InputAction (an
// action the test performs), and the few UnityEditor build types the
// package's Editor script uses. Event and EventType are here because Unity has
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

    // Records each message with the function that got it ("Log",
    // "LogWarning", "LogError"), in order.
    public static class Debug
    {
        public static readonly List<string> Lines = new List<string>();
        public static readonly List<string> Kinds = new List<string>();

        static void Add(string kind, object message)
        {
            lock (Lines)
            {
                Lines.Add(message.ToString());
                Kinds.Add(kind);
            }
        }

        public static void Log(object message)
        {
            Add("Log", message);
        }

        public static void LogWarning(object message)
        {
            Add("LogWarning", message);
        }

        public static void LogError(object message)
        {
            Add("LogError", message);
        }
    }

    public static class Input
    {
        public static readonly HashSet<string> Pressed = new HashSet<string>();

        public static bool GetButtonDown(string buttonName)
        {
#if ENABLE_INPUT_SYSTEM && !ENABLE_LEGACY_INPUT_MANAGER
            // As Unity does in a project that uses only the Input System package.
            throw new InvalidOperationException(
                "You are trying to read Input using the UnityEngine.Input class, but you have switched " +
                "active Input handling to Input System package in Player Settings.");
#else
            return Pressed.Contains(buttonName);
#endif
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

// The Input System package (com.unity.inputsystem), which defines
// ENABLE_INPUT_SYSTEM when the project uses it.
namespace UnityEngine.InputSystem
{
    public enum InputActionType
    {
        Value = 0,
        Button = 1,
        PassThrough = 2
    }

    public class InputAction
    {
        public InputAction(string name = null, InputActionType type = InputActionType.Value,
                           string binding = null, string interactions = null, string processors = null,
                           string expectedControlType = null)
        {
            this.name = name;
            Binding = binding;
        }

        public readonly string name;
        public readonly string Binding;  // the stand-in keeps the one binding
        public bool enabled { get; private set; }

        public void Enable()
        {
            enabled = true;
        }

        public void Disable()
        {
            enabled = false;
        }

        // Set by the test for one frame: the control was pressed.
        public bool Performed;

        // True in the frame the action was performed, only while enabled.
        public bool triggered { get { return enabled && Performed; } }
    }
}

namespace UnityEditor
{
    public enum BuildTarget
    {
        StandaloneOSX = 2,
        StandaloneWindows = 5,
        iOS = 9,
        Android = 13,
        StandaloneWindows64 = 19,
        WebGL = 20,
        StandaloneLinux64 = 24
    }
}

namespace UnityEditor.Build.Reporting
{
    public struct BuildSummary
    {
        public BuildTarget platform { get; set; }
    }

    public class BuildReport
    {
        public BuildSummary summary { get; set; }
    }
}

namespace UnityEditor.Build
{
    public interface IOrderedCallback
    {
        int callbackOrder { get; }
    }

    public interface IPreprocessBuildWithReport : IOrderedCallback
    {
        void OnPreprocessBuild(UnityEditor.Build.Reporting.BuildReport report);
    }
}
