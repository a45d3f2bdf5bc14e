// A core library whose Kro_Channel constructor executes an invalid instruction (ud2), as a library
// built for another processor, or damaged, would: the trial must survive it and name the function.
class Kro_Channel {
public:
    Kro_Channel();
};

Kro_Channel::Kro_Channel() { __builtin_trap(); }
