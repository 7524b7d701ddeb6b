# Itanium ABI names through untwist: the default output, the flags that
# change it (-p, -i, -t, -s java, -s kelp-v3) and names found in text on
# standard input.  Names that do not demangle are echoed unchanged.

LONG_ID = "x" * 300
LONG_NAME = "_Z1fIJEEv%d%sDpT_i" % (len(LONG_ID), LONG_ID)
LONG_TEXT = "void f<>(%s, int)" % LONG_ID

CASES = [
    # Default options: parameters, verbose standard names.
    dict(name="member function of a standard template",
         args=["_ZNKSt6vectorIiSaIiEE4sizeEv"],
         stdout="std::vector<int, std::allocator<int> >::size() const\n"),
    dict(name="several names, one line each",
         args=["_ZN1A1fEv", "_Z1fPFviE", "_ZTV1A", "_Z1gIiEPFivEv"],
         stdout="A::f()\nf(void (*)(int))\nvtable for A\nint (*g<int>())()\n"),
    dict(name="verbose standard substitution by default",
         args=["_Z1fSs"],
         stdout="f(std::basic_string<char, std::char_traits<char>, "
                "std::allocator<char> >)\n"),
    dict(name="empty pack between parameters",
         args=["_Z1fIJEEviDpT_i", "_Z1fI1AIiEJEEvv"],
         stdout="void f<>(int, int)\nvoid f<A<int> >()\n"),
    dict(name="complex and imaginary", args=["_Z1fCdGf"],
         stdout="f(double complex, float imaginary)\n"),
    dict(name="lambda repeated through a substitution",
         args=["_Z1gZ1fvEUlvE_S_"],
         stdout="g(f()::{lambda()#1}, f()::{lambda()#1})\n"),
    dict(name="clone suffix", args=["_Z1fv.clone.0"],
         stdout="f() [clone .clone.0]\n"),
    dict(name="result longer than one output chunk", args=[LONG_NAME],
         stdout=LONG_TEXT + "\n"),
    dict(name="names that fail are echoed",
         args=["_Z1fT_", "_ZN1AC6Ev", "_Z1fvJUNK", "i"],
         stdout="_Z1fT_\n_ZN1AC6Ev\n_Z1fvJUNK\ni\n"),

    # -p: no parameter lists.
    dict(name="-p drops parameters", args=["-p", "_Z1fv"], stdout="f\n"),
    dict(name="-p keeps local scopes' parameters",
         args=["-p", "_ZNK1A1fEv", "_Z1fIiEvT_", "_ZZ1fvENKUlvE_clEv"],
         stdout="A::f\nf<int>\nf()::{lambda()#1}::operator()\n"),
    dict(name="-p ignores trailing text and clone suffixes",
         args=["--no-params", "_Z1fvJUNK", "_Z1fv.clone.0"],
         stdout="f\nf\n"),

    # -i: short standard names, except where a constructor needs the class.
    dict(name="-i short standard names",
         args=["-i", "_Z1fSs", "_Z1fSo", "_ZNSsC1Ev"],
         stdout="f(std::string)\nf(std::ostream)\n"
                "std::basic_string<char, std::char_traits<char>, "
                "std::allocator<char> >::basic_string()\n"),

    # -t: bare type encodings.
    dict(name="-t demangles types", args=["-t", "i", "PKc", "M1AFviE"],
         stdout="int\nchar const*\nvoid (A::*)(int)\n"),
    dict(name="types are echoed without -t", args=["i", "PKc"],
         stdout="i\nPKc\n"),

    # Java.
    dict(name="-s java", args=["-s", "java",
                               "_ZN4java4lang6Object8getClassEJPNS0_5ClassEv",
                               "_ZN1A8f__U41_gEv", "_ZN1A1fEJvP6JArrayIiE"],
         stdout="java.lang.Object.getClass()java.lang.Class\nA.fAg()\n"
                "A.f(int[])void\n"),
    dict(name="--format=java on standard input", args=["--format=java"],
         stdin="at _ZN4java4lang6Object8getClassEJPNS0_5ClassEv\n",
         stdout="at java.lang.Object.getClass()java.lang.Class\n"),
    dict(name="-s kelp-v3 tries no older scheme",
         args=["-s", "kelp-v3", "_ZN1A1fEv", "f__1A"],
         stdout="A::f()\nf__1A\n"),

    # Names inside text.
    dict(name="names in a line of text",
         stdin="call _Z1fv at 0x10 (_ZN1A1gEi)\n_ZTV1A+8 _Z1fT_ x_Z3foo\n",
         stdout="call f() at 0x10 (A::g(int))\n"
                "vtable for A+8 _Z1fT_ x_Z3foo\n"),
    dict(name="-p on standard input", args=["-p"],
         stdin="in _ZZ1fvENKUlvE_clEv\n",
         stdout="in f()::{lambda()#1}::operator()\n"),
    dict(name="long result on standard input", stdin=LONG_NAME + "\n",
         stdout=LONG_TEXT + "\n"),
]
